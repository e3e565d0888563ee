// tkv40-certificate: draws the PDF certificate of a calibration record. tkv40ctl calibrate runs
// it, so that only a certificate loads Qt GUI; it draws on the offscreen platform, so it needs
// no display and works over ssh.

#include "CalibrationRecord.h"
#include "Certificate.h"
#include "Version.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
// A record of a few points is a few kilobytes; anything this large is no record.
constexpr qint64 MaxRecordBytes = 1 << 20;

const char Usage[] = "Usage: tkv40-certificate RECORD.json CERTIFICATE.pdf\n"
                     "Draws the PDF certificate of a calibration record (tkv40-calibration,\n"
                     "version 1) on the offscreen platform: no display is needed.\n"
                     "\n"
                     "  -h, --help     this text, then exit\n"
                     "  --version      the program's name and version, then exit\n"
                     "\n"
                     "Exit status: 0 written, 1 the record is unusable or the PDF could not be\n"
                     "written, 2 bad arguments.\n";

int fail(int code, const QString &text)
{
    std::fprintf(stderr, "tkv40-certificate: %s\n", text.toLocal8Bit().constData());
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (args == QStringList {"--help"} || args == QStringList {"-h"}) {
        std::fputs(Usage, stdout);
        return ExitOk;
    }
    if (args == QStringList {"--version"}) {
        std::printf("tkv40-certificate %s\n", tkv::ProjectVersion);
        return ExitOk;
    }
    if (args.size() != 2 || args[0].startsWith('-') || args[1].startsWith('-'))
        return fail(ExitUsage, "takes a record file and a PDF file (see --help)");

    QFile in(args[0]);
    if (!in.open(QIODevice::ReadOnly))
        return fail(ExitFailed, args[0] + ": " + in.errorString());
    const QByteArray text = in.read(MaxRecordBytes + 1);
    if (text.size() > MaxRecordBytes)
        return fail(ExitFailed, args[0] + ": larger than 1 MiB, no record");
    const tkv::calibration::RecordParse parsed = tkv::calibration::parseRecord(text);
    if (!parsed.record)
        return fail(ExitFailed, args[0] + ": " + parsed.error);

    // Never a window: the page is drawn in memory whatever display there is or is not.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString error = tkv::certificate::writePdf(*parsed.record, args[1]);
    if (!error.isEmpty())
        return fail(ExitFailed, error);
    return ExitOk;
}
