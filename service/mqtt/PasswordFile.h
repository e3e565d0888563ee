#pragma once

// The broker password, read from the file the configuration names (password_file), never from
// the configuration or the command line, where other users of the machine could read it. The
// file must be a regular file that others may not read: one they may is refused with the
// reason, so that the fault is mended rather than the password spread further. The password is
// the file's first line, without its line end (\n or \r\n); at most 65535 bytes, MQTT's limit.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tkv::service::mqtt {

struct PasswordRead
{
    std::optional<QByteArray> password;
    QString error; // when none: "password file /etc/…: may be read by others (mode 0644): chmod
                   // o-rwx …"
};

PasswordRead readPasswordFile(const QString &path);

} // namespace tkv::service::mqtt
