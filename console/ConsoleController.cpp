#include "ConsoleController.h"

#include "Catalogue.h"
#include "RtuFrame.h"

#include "MonitorBox.h"
#include "RoundIndicator.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QWidget>

using RegisterMap::Action;
using RegisterMap::Blank;
using RegisterMap::Command;

namespace {

// The catalogue is plain C++ and marks none of its texts for translation: the labels that the
// messages below name (those of the whole-number writes) are marked here, in its context.
[[maybe_unused]] constexpr const char *MessageLabels[] = {
    QT_TRANSLATE_NOOP("Catalogue", "温度更新时间"),
    QT_TRANSLATE_NOOP("Catalogue", "自动发送时间间隔"),
};

// The name of a command's parameter in the window's messages: its register's label.
QString fieldName(const Command &command)
{
    if (const tkv::catalogue::Register *row = tkv::catalogue::tkv40().byAddress(command.reg))
        return QCoreApplication::translate("Catalogue", row->label);
    return QString::fromLatin1(command.field);
}

// The entry a list has selected. An editable list holds whatever the user typed: its entry is
// the one whose text equals that text exactly, and any other text selects none (-1), also when
// the list still marks an entry chosen before the typing.
int listIndex(const QComboBox &list)
{
    if (!list.isEditable())
        return list.currentIndex();
    return list.findText(list.currentText(), Qt::MatchFixedString | Qt::MatchCaseSensitive);
}

} // namespace

ConsoleController::ConsoleController(const Bindings &bindings)
    : m_b(bindings)
{
    m_monitor = control<MonitorBox>("txtMonitor");
    ConsoleLink &link = m_b.link;
    m_replyConnection = link.ReplyAccepted.connect(
        [this](std::int32_t kind, const ByteArray &reply) { decodeReply(kind, reply); });
    m_logConnection = link.LogLine.connect([this](const QString &line) { AppendMonitor(line); });
    m_foundConnection = link.DeviceFound.connect(
        [this](std::int32_t port, std::int32_t rate) { selectFound(port, rate); });
    m_finishedConnection = link.ScanFinished.connect([this] { scanFinished(); });

    for (const Command &command : RegisterMap::commands()) {
        if (auto *button = control<QAbstractButton>(command.button)) {
            const QString name = QString::fromLatin1(command.button);
            m_clicks.push_back(QObject::connect(button, &QAbstractButton::clicked,
                                                [this, name] { commandClicked(name); }));
        }
    }
    if (auto *button = control<QAbstractButton>("Command1"))
        m_clicks.push_back(
            QObject::connect(button, &QAbstractButton::clicked, [this] { Command1_Click(); }));
}

ConsoleController::~ConsoleController()
{
    for (const QMetaObject::Connection &connection : m_clicks)
        QObject::disconnect(connection);
}

template<typename T>
T *ConsoleController::control(const char *name) const
{
    return m_b.window.findChild<T *>(QString::fromLatin1(name));
}

void ConsoleController::AppendMonitor(const QString &line)
{
    if (m_monitor)
        m_monitor->appendLine(line);
}

void ConsoleController::blank(const Command &command)
{
    switch (command.blank) {
    case Blank::Nothing:
        break;
    case Blank::Text:
        if (auto *field = control<QLineEdit>(command.field))
            field->setText(QStringLiteral(" "));
        break;
    case Blank::ButtonFace:
        if (auto *indicator = control<RoundIndicator>(command.field))
            indicator->setFillColor(RegisterMap::SysButtonFace);
        break;
    case Blank::NoSelection:
        if (auto *list = control<QComboBox>(command.field))
            list->setCurrentIndex(-1);
        break;
    }
}

void ConsoleController::commandClicked(const QString &button)
{
    const Command *command = RegisterMap::findCommand(button);
    if (!command)
        return;
    // The value first: a request that cannot be built changes nothing in the window.
    const std::optional<RegisterMap::ValueBytes> value = requestValue(*command);
    if (!value)
        return;
    const std::optional<QString> station = stationAddress();
    if (!station)
        return;

    const Request request {command, RegisterMap::commandText(*station, *command, *value)};
    if (m_holding) {
        if (m_held.size() < MaxHeldClicks)
            m_held.push_back(request);
        return;
    }
    issue(request);
}

void ConsoleController::issue(const Request &request)
{
    m_b.link.ReqKind() = request.command->reqKind;
    if (request.command->action == Action::Read)
        blank(*request.command);
    m_b.link.SendCommand(request.text);
}

void ConsoleController::holdClicks(bool hold)
{
    m_holding = hold;
    if (hold)
        return;
    std::vector<Request> held;
    held.swap(m_held);
    for (const Request &request : held)
        issue(request);
}

bool ConsoleController::sendRead(std::int32_t kind, const QString &station)
{
    const Command *command = RegisterMap::readForKind(kind);
    if (!command)
        return false;
    issue({command, RegisterMap::commandText(station, *command, {})});
    return true;
}

std::optional<RegisterMap::ValueBytes> ConsoleController::requestValue(const Command &command)
{
    RegisterMap::ValueBytes value;
    switch (command.action) {
    case Action::Read:
        break;
    case Action::WriteFixed:
    case Action::Restart: // the table's value is the restart guard word
        value = {static_cast<std::uint8_t>(command.fixedValue >> 8),
                 static_cast<std::uint8_t>(command.fixedValue & 0xFF)};
        break;
    case Action::WriteListIndex: {
        auto *list = control<QComboBox>(command.field);
        const int index = list ? listIndex(*list) : -1;
        if (index < 0) {
            m_b.messageBox.show(QCoreApplication::translate("ConsoleController", "请先选择")
                                    + QStringLiteral("\r\n"),
                                tkv::MessageIcon::None);
            return std::nullopt;
        }
        value = RegisterMap::encodeListIndex(index);
        break;
    }
    case Action::WriteWholeNumber:
    case Action::WriteOffset:
    case Action::WriteStationAddress: {
        auto *field = control<QLineEdit>(command.field);
        const QString text = field ? field->text() : QString();
        const RegisterMap::Converted<RegisterMap::ValueBytes> converted
            = command.action == Action::WriteOffset ? RegisterMap::encodeOffset(text)
            : command.action == Action::WriteStationAddress
            ? RegisterMap::encodeStationAddress(text)
            : RegisterMap::encodeWholeNumber(text, fieldName(command));
        if (!converted.value) {
            m_b.messageBox.show(converted.error, tkv::MessageIcon::Information);
            return std::nullopt;
        }
        value = *converted.value;
        break;
    }
    }
    return value;
}

std::optional<QString> ConsoleController::stationAddress()
{
    auto *slaveaddr = control<QLineEdit>("Slaveaddr");
    const RegisterMap::Converted<QString> station
        = RegisterMap::stationAddressText(slaveaddr ? slaveaddr->text() : QString());
    if (!station.value) {
        m_b.messageBox.show(station.error, tkv::MessageIcon::Information);
        return std::nullopt;
    }
    return *station.value;
}

void ConsoleController::decodeReply(std::int32_t reqKind, const ByteArray &reply)
{
    const std::optional<RegisterMap::Decoded> decoded = RegisterMap::decodeReply(reqKind, reply);
    if (!decoded)
        return;
    const QByteArray name = decoded->field.toLatin1();
    switch (decoded->target) {
    case RegisterMap::Decoded::Target::Text:
        if (auto *field = control<QLineEdit>(name.constData()))
            field->setText(decoded->text);
        break;
    case RegisterMap::Decoded::Target::ListIndex:
        if (auto *list = control<QComboBox>(name.constData())) {
            // An index that names no entry leaves the list with nothing selected.
            const bool exists = decoded->listIndex >= 0 && decoded->listIndex < list->count();
            list->setCurrentIndex(exists ? decoded->listIndex : -1);
        }
        break;
    case RegisterMap::Decoded::Target::FillColour:
        if (auto *indicator = control<RoundIndicator>(name.constData()))
            indicator->setFillColor(decoded->colour);
        break;
    }
}

void ConsoleController::Command1_Click()
{
    // The temperature field, then the module's baud-rate list, then the offset and station
    // fields: each change reaches its listeners in this order.
    if (auto *field = control<QLineEdit>("CH1"))
        field->setText(QStringLiteral(" "));
    if (auto *bt = control<QComboBox>("bt"))
        bt->setCurrentIndex(0);
    for (const char *name : {"just1", "fhGPRSaddr"}) {
        if (auto *field = control<QLineEdit>(name))
            field->setText(QStringLiteral(" "));
    }

    // The broadcast read of the first five registers, which every module answers.
    const ByteArray probe = tkv::rtu::readHoldingRequest(tkv::rtu::BroadcastStation,
                                                         tkv::catalogue::reg::Temperature, 5);
    if (auto *button = control<QAbstractButton>("Command1"))
        button->setEnabled(false);
    m_b.link.startScan(probe);
}

void ConsoleController::selectFound(std::int32_t port, std::int32_t rate)
{
    if (auto *ports = control<QComboBox>("ComboPort")) {
        // A port that was not listed at load selects nothing; the scan still ends normally.
        ports->setCurrentIndex(ports->findText(QStringLiteral("COM") + QString::number(port)));
    }
    if (auto *rates = control<QComboBox>("Combt")) {
        // A rate that the list does not hold leaves its selection as it was.
        const int entry = rates->findText(QString::number(rate));
        if (entry >= 0)
            rates->setCurrentIndex(entry);
    }
}

void ConsoleController::scanFinished()
{
    if (auto *button = control<QAbstractButton>("Command1"))
        button->setEnabled(true);
}
