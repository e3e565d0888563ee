#pragma once

// The certificate's own program, tkv40-certificate, which draws a record's PDF. It is a program
// of its own so that Qt GUI, which drawing needs, is loaded for a certificate alone: the
// command line stays on Qt Core and starts as fast as without it.
//
// It is installed below the library-program folder (libexec/tkv40/), and the build puts it in
// the same place below the build folder, which is where the programs' folders are as bin/ is
// below the prefix; so one relative path from the calling program's folder finds it in both.

#include <QString>

namespace tkv::calibration {

// The path of tkv40-certificate for a program in programDir (QCoreApplication's
// applicationDirPath()), whether or not it exists there.
QString certificateProgram(const QString &programDir);

// Runs program on the record file jsonPath to write the certificate pdfPath. False with a
// one-line reason in error when the program cannot be started, fails or takes longer than
// timeoutMs.
bool writeCertificate(const QString &program, const QString &jsonPath, const QString &pdfPath,
                      QString &error, int timeoutMs = 60'000);

} // namespace tkv::calibration
