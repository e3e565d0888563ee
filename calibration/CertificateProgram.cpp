/*
 * Locates the certificate program and runs it as a child process, blocking the caller until it
 * ends or the time is up. The path is only built, not checked, so a program that is not there
 * shows up as a failed start.
 */
#include "CertificateProgram.h"

#include <QDir>
#include <QProcess>

namespace tkv::calibration {

QString certificateProgram(const QString &programDir)
{
    return QDir::cleanPath(programDir + '/' + TKV_CERTIFICATE_FROM_PROGRAM_DIR
                           + "/tkv40-certificate");
}

bool writeCertificate(const QString &program, const QString &jsonPath, const QString &pdfPath,
                      QString &error, int timeoutMs)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments({jsonPath, pdfPath});
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted()) {
        error = program + ": " + process.errorString();
        return false;
    }
    if (!process.waitForFinished(timeoutMs)) {
        // The second wait lets the killed child end before process is destroyed.
        process.kill();
        process.waitForFinished();
        error = program + " took longer than " + QString::number(timeoutMs / 1000) + " s";
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString said = QString::fromUtf8(process.readAllStandardError()).trimmed();
        // Keeping just the last line of the error output makes the reason one line; if there is
        // none, the exit code is reported.
        const QString last = said.section('\n', -1);
        error = last.isEmpty()
            ? program + " failed with exit code " + QString::number(process.exitCode())
            : last;
        return false;
    }
    return true;
}

} // namespace tkv::calibration
