#include "client/diagnosis/Accounts.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace tkv::client {

namespace {

// The buffer a reentrant lookup asks for, grown while it says ERANGE: a group with many
// members needs more than sysconf's hint.
template<typename Entry, typename Key, typename Lookup>
bool lookUp(Key key, Entry &entry, std::vector<char> &buffer, Lookup lookup)
{
    buffer.resize(4096);
    for (;;) {
        Entry *found = nullptr;
        const int error = lookup(key, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t(1) << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return error == 0 && found;
    }
}

} // namespace

QString SystemAccounts::userName(uid_t uid) const
{
    passwd entry {};
    std::vector<char> buffer;
    if (lookUp(uid, entry, buffer, ::getpwuid_r))
        return QString::fromLocal8Bit(entry.pw_name);
    return QString::number(uid);
}

QString SystemAccounts::groupName(gid_t gid) const
{
    group entry {};
    std::vector<char> buffer;
    if (lookUp(gid, entry, buffer, ::getgrgid_r))
        return QString::fromLocal8Bit(entry.gr_name);
    return QString::number(gid);
}

QList<gid_t> SystemAccounts::groupsOf(const QString &name) const
{
    const QByteArray user = QFile::encodeName(name);
    passwd entry {};
    std::vector<char> buffer;
    if (!lookUp(user.constData(), entry, buffer, ::getpwnam_r))
        return {};
    // getgrouplist says how many there are when the room given is too small; the kernel takes
    // at most 65536 groups a process.
    std::vector<gid_t> groups(64);
    while (groups.size() <= 65536) {
        int count = int(groups.size());
        if (::getgrouplist(user.constData(), entry.pw_gid, groups.data(), &count) >= 0) {
            groups.resize(std::size_t(count));
            return QList<gid_t>(groups.begin(), groups.end());
        }
        groups.resize(std::max(groups.size() * 2, std::size_t(count)));
    }
    return {};
}

} // namespace tkv::client
