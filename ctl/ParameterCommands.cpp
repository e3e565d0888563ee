// get and set: parameters by catalogue key.

#include "Commands.h"
#include "ExitCodes.h"
#include "Output.h"
#include "Reading.h"
#include "Values.h"

#include <QJsonObject>

namespace tkv::ctl {

namespace {

using catalogue::Register;

// Reads one run of registers into out and turns the outcome into an exit code. A failed exchange
// goes to s.fail and comes back as its code, so runGet can go on with the next run.
int readRun(Session &s, Link &link, const std::vector<const Register *> &run,
            std::vector<Reading> &out)
{
    // The ctl:: picks the function declared in the enclosing namespace; a bare readRun would find
    // this one, which takes other arguments.
    const Exchange e = ctl::readRun(link, std::uint8_t(s.settings().station), run, out);
    if (e.verdict == rtu::Verdict::Ok)
        return exitcode::Ok;
    // One exchange serves the whole run, so its failure names each key of the run.
    QStringList keys;
    for (const Register *r : run)
        keys << QString::fromUtf8(r->key);
    return s.fail({exitCodeOf(e), "get " + keys.join(' ') + ": " + problemOf(e), fixOf(e)});
}

// Takes the first of json, csv and quiet that is set, else the table for people. A reading without
// raw is one that got no value, and each form has its own way to deal with it.
void printReadings(Session &s, const std::vector<Reading> &readings)
{
    const Settings &o = s.settings();
    if (o.json) {
        QJsonObject object, faults, errors;
        for (const Reading &r : readings) {
            const QString key = QString::fromUtf8(r.reg->key);
            // A key without a value stays in the object as null, with its reason under "errors". A
            // sensor fault keeps its value here and is marked under "faults" as well.
            object[key] = r.raw ? jsonValue(*r.reg, *r.raw) : QJsonValue::Null;
            if (r.raw && isSensorFault(*r.reg, *r.raw))
                faults[key] = QStringLiteral("sensor");
            if (!r.raw)
                errors[key] = r.problem;
        }
        if (!faults.isEmpty())
            object["faults"] = faults;
        if (!errors.isEmpty())
            object["errors"] = errors;
        s.setJsonResult(object);
    } else if (o.csv) {
        printCsvRow(s.out(), {"key", "value", "unit"});
        // A key that got no reply keeps its row, with the value empty.
        for (const Reading &r : readings)
            printCsvRow(s.out(),
                        {QString::fromUtf8(r.reg->key),
                         r.raw ? plainValue(*r.reg, *r.raw) : QString(),
                         QString::fromUtf8(r.reg->unit)});
    } else if (o.quiet) {
        // One line per key in the order asked, an empty one for a key that got no reply, so
        // that a script's n-th line is always the n-th key's value.
        for (const Reading &r : readings)
            s.out() << (r.raw ? plainValue(*r.reg, *r.raw) : QString()) << '\n';
    } else {
        HumanTable table;
        for (const Reading &r : readings) {
            // Unlike the other forms, the table leaves out a key that got no value.
            if (r.raw)
                table.add(QString::fromUtf8(r.reg->key), humanValue(*r.reg, *r.raw));
        }
        table.print(s.out());
    }
}

// What one assignment came to. read stays empty until a value has been read back, and pass turns
// true only when that value equals the one written. A failed write and a failed read back
// therefore look alike here: an empty read with pass false.
struct Verified
{
    Assignment assignment;
    std::optional<std::int32_t> read;
    bool pass = false;
};

// Writes one register, reads it back in a second request and compares. v is touched only once the
// read back has succeeded, so an earlier return leaves it as runSet made it.
int writeAndVerify(Session &s, Link &link, const Assignment &a, Verified &v)
{
    const auto station = std::uint8_t(s.settings().station);
    const QString key = QString::fromUtf8(a.reg->key);
    const ByteArray write
        = rtu::writeSingleRequest(station, a.reg->address, Register::toWord(a.raw));
    const Exchange w = link.transact(write, station == rtu::BroadcastStation);
    if (w.verdict != rtu::Verdict::Ok)
        return s.fail({exitCodeOf(w), "set " + key + ": " + problemOf(w), fixOf(w)});
    const Exchange r = link.transact(rtu::readHoldingRequest(station, a.reg->address, 1));
    if (r.verdict != rtu::Verdict::Ok)
        return s.fail({exitCodeOf(r), "set " + key + ": read back: " + problemOf(r), fixOf(r)});
    // The data of a Modbus read reply starts at byte 3, after station, function and byte count: in
    // 01 03 02 00 64 the word there is 0x0064, so 100 before fromWord.
    v.read = a.reg->fromWord(rtu::wordAt(r.reply, 3));
    // Raw values are compared rather than their printed forms, so rounding in the text cannot hide
    // a difference.
    v.pass = *v.read == a.raw;
    if (!v.pass)
        return s.fail({exitcode::VerifyMismatch,
                       "set " + key + ": wrote " + humanValue(*a.reg, a.raw) + ", read back "
                           + humanValue(*a.reg, *v.read),
                       {}});
    return exitcode::Ok;
}

void printVerified(Session &s, const std::vector<Verified> &results)
{
    const Settings &o = s.settings();
    if (o.json) {
        QJsonObject object;
        for (const Verified &v : results) {
            const Register &r = *v.assignment.reg;
            QJsonObject member {{"written", jsonValue(r, v.assignment.raw)},
                                {"read", v.read ? jsonValue(r, *v.read) : QJsonValue::Null},
                                {"pass", v.pass}};
            object[QString::fromUtf8(r.key)] = member;
        }
        s.setJsonResult(object);
    } else if (o.csv) {
        printCsvRow(s.out(), {"key", "written", "read", "pass"});
        for (const Verified &v : results) {
            const Register &r = *v.assignment.reg;
            printCsvRow(s.out(),
                        {QString::fromUtf8(r.key), plainValue(r, v.assignment.raw),
                         v.read ? plainValue(r, *v.read) : QString(), v.pass ? "true" : "false"});
        }
    } else if (o.quiet) {
        // The values read back as get -q prints them: one a line in the order of the
        // assignments, an empty one where none was read back.
        for (const Verified &v : results)
            s.out() << (v.read ? plainValue(*v.assignment.reg, *v.read) : QString()) << '\n';
    } else {
        HumanTable table;
        for (const Verified &v : results) {
            const Register &r = *v.assignment.reg;
            // The value shown is the one written. FAILED stands for a failed write, a failed read
            // back and a mismatch alike.
            table.add(QString::fromUtf8(r.key),
                      humanValue(r, v.assignment.raw)
                          + (v.pass ? QStringLiteral(", verified") : QStringLiteral(", FAILED")));
        }
        table.print(s.out());
    }
}

} // namespace

int runGet(Session &s)
{
    QString error;
    const auto regs = parseKeys(s.catalogue(), s.settings().arguments, error);
    if (regs.empty()) {
        return s.usageError(error);
    }
    int code = exitcode::Ok;
    Link *link = s.link(code);
    if (!link)
        return code;
    std::vector<Reading> readings;
    // A failed run does not end the loop: the later ones are still read, and worst folds the codes
    // into the one returned.
    for (const auto &run : runsOf(regs))
        code = exitcode::worst(code, readRun(s, *link, run, readings));
    printReadings(s, readings);
    return code;
}

int runSet(Session &s)
{
    QString error;
    const auto assignments = parseAssignments(s.catalogue(), s.settings().arguments, error);
    if (assignments.empty()) {
        return s.usageError(error);
    }
    int code = exitcode::Ok;
    Link *link = s.link(code);
    if (!link)
        return code;
    if (s.lent()) {
        QStringList keys;
        for (const Assignment &a : assignments)
            keys << QString::fromUtf8(a.reg->key);
        // Nothing is written: the service would refuse the line's writes, and the others alone
        // are not what was asked for.
        const QString refusal = client::lineChangeRefusal(*s.lent(), keys);
        if (!refusal.isEmpty())
            return s.fail({exitcode::Failure, s.settings().port + ": " + refusal, {}});
    }
    std::vector<Verified> results;
    // Assignments are carried out one after another in the order given. A failure neither stops
    // the later ones nor takes back the earlier ones: when the second of three fails, the first
    // stays written and the third is still tried. Each one gets its entry in results whatever its
    // code.
    for (const Assignment &a : assignments) {
        Verified v {a, std::nullopt, false};
        code = exitcode::worst(code, writeAndVerify(s, *link, a, v));
        results.push_back(v);
    }
    printVerified(s, results);
    return code;
}

} // namespace tkv::ctl
