// Running the tools the packaging tests check with, and a bank to give the installed program.
#pragma once

#include "files/BankFile.h"
#include "sequencer/SequencerState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace kw::testing {

struct Ran {
    int status = -1; // the exit status; -1 when it did not start or did not end in time
    QString out;
    QString err;
    QString both() const { return out + err; }
};

inline Ran run(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               int timeoutMs = 120000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Ran r;
    if (!p.waitForStarted(10000)) {
        r.err = QStringLiteral("%1 did not start").arg(program);
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("%1 did not finish").arg(program);
        return r;
    }
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

inline bool onPath(const QString& tool) {
    return !QStandardPaths::findExecutable(tool).isEmpty();
}

inline QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A bank of two patterns with a trigger, as the program would save it.
inline bool writeSmallBank(const QString& path) {
    SequencerState* s = CreateSequencerState();
    if (!s) {
        return false;
    }
    AddPattern(s, "Second");
    patternAt(s, 0)->tracks[0].steps[0] = 100;
    const FileReport report =
        writeBankFile(takeSnapshot(*s), QFile::encodeName(path).toStdString());
    FreeSequencerBlocks(s);
    return report.ok();
}

} // namespace kw::testing
