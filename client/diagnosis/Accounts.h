#pragma once

// Users and groups as the system's account databases give them: through the C library's name
// service, so that groups from LDAP or SSSD count as those of /etc/group do. Behind an
// interface, so that the diagnosis can be tested on accounts of its own.

#include <QList>
#include <QString>

#include <sys/types.h>

namespace tkv::client {

class Accounts
{
public:
    virtual ~Accounts() = default;
    // The user's name, or its number as text when the databases have none.
    virtual QString userName(uid_t uid) const = 0;
    // The group's name, or its number as text.
    virtual QString groupName(gid_t gid) const = 0;
    // Every group the databases give the user named name: its login group and each group that
    // lists it. Empty for an unknown user.
    virtual QList<gid_t> groupsOf(const QString &name) const = 0;
};

// The running system's: getpwuid_r, getgrgid_r, getpwnam_r and getgrouplist.
class SystemAccounts final : public Accounts
{
public:
    QString userName(uid_t uid) const override;
    QString groupName(gid_t gid) const override;
    QList<gid_t> groupsOf(const QString &name) const override;
};

} // namespace tkv::client
