#pragma once

// Stand-ins for the desktop services that record what the code asked of them.

#include "Services.h"

#include <QMap>
#include <QStringList>

#include <vector>

struct RecordingMessageBox final : tkv::MessageBox
{
    struct Shown
    {
        QString text;
        tkv::MessageIcon icon;
        QString title;
    };
    // The user's answer is always OK: the boxes of this program have no other button.
    void show(const QString &text, tkv::MessageIcon icon, const QString &title) override
    {
        shown.push_back({text, icon, title});
    }
    std::vector<Shown> shown;
};

struct RecordingShell final : tkv::Shell
{
    void open(const QString &target) override { opened << target; }
    QStringList opened;
};

// A save dialog that answers with answer (empty: cancelled) and records what it was asked.
struct RecordingFileDialog final : tkv::FileDialog
{
    struct Asked
    {
        QString caption;
        QString suggested;
        QString filter;
    };
    QString saveFileName(QWidget *, const QString &caption, const QString &suggested,
                         const QString &filter) override
    {
        asked.push_back({caption, suggested, filter});
        return answer;
    }
    QString answer;
    std::vector<Asked> asked;
};

// A settings store in memory, keyed by application, section and key.
struct MemorySettingsStore final : tkv::SettingsStore
{
    void save(const QString &appKey, const QString &section, const QString &key,
              const QString &value) override
    {
        values[appKey + '/' + section + '/' + key] = value;
    }
    QString read(const QString &appKey, const QString &section, const QString &key,
                 const QString &defaultValue) override
    {
        return values.value(appKey + '/' + section + '/' + key, defaultValue);
    }
    QMap<QString, QString> values;
};
