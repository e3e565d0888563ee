#pragma once

// Stand-ins for the desktop services that record what the code asked of them.

#include "Services.h"

#include <QStringList>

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
