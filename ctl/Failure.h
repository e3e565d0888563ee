#pragma once

// A failed outcome as tkv40ctl reports it: one line on standard error and, with --json, the
// "error" member of the object on standard output ({"exit": 3, "says": "...", "fix": "..."}).
// Every failure of a command goes through this one form, so that the line and the object say
// the same.

#include "ExitCodes.h"
#include "Link.h"

#include <QJsonObject>
#include <QString>

namespace tkv::ctl {

struct Failure
{
    int exit = exitcode::Failure; // the exit code it gives
    QString says; // one line: "cannot open /dev/ttyUSB0: missing"
    QString fix; // one line: what to do about it; empty when there is nothing to suggest
};

// The exit code for a verdict: 0, NoReply, BadReply or ModbusException.
int exitCodeOf(rtu::Verdict verdict);
// The exit code for an exchange: CannotOpen for a lost line, else its verdict's.
int exitCodeOf(const client::Exchange &e);

// The line on standard error, without the program's name: "says; fix: fix", or says alone.
QString failureText(const Failure &failure);

// {"exit": 3, "says": "...", "fix": "..."}, fix null when it is empty.
QJsonObject failureJson(const Failure &failure);

// word as a shell takes it: as it is when it holds only characters a shell leaves alone, else
// in single quotes (a quote inside written '\'').
QString shellWord(const QString &word);

} // namespace tkv::ctl
