// The strict scan for keys given twice, against QJsonDocument as the reference: a text it finds
// no key twice in holds as many members as QJsonDocument parses from it, and one where it finds
// a key twice fewer; QJsonDocument's own writing of what it parsed is strict JSON; and a key
// given again at the front of that writing is found, by name, at the top level.
//
// QJsonObject keeps its keys sorted but does not always order a key holding a code unit from
// U+D800 up (a surrogate pair or U+E000 and above) the same way: Qt 6.4 keeps both of
// {"\ud83d\ude00": 1, "😀": 2, "\ue000": 3}'s equal first keys. Where a key holds such a unit,
// only what that cannot break is compared.
//
// Qt 6.4 also drops a byte-order mark that opens a string, a key too: {"\xEF\xBB\xBFk": 1, "k": 2}
// is two keys to the scan and the same key twice to QJsonDocument, whose writing then holds it
// twice; and the key QJsonDocument keeps is no longer the text's, so a text holding such a mark
// is not checked by a key's name.

#include "FuzzSupport.h"
#include "JsonKeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace client = tkv::client;

namespace {

std::size_t membersOf(const QJsonValue &v)
{
    std::size_t n = 0;
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        n += std::size_t(o.size());
        for (auto it = o.begin(); it != o.end(); ++it)
            n += membersOf(it.value());
    } else if (v.isArray()) {
        for (const QJsonValue &e : v.toArray())
            n += membersOf(e);
    }
    return n;
}

// Every key of every object holds code units below U+D800 only.
bool plainKeys(const QJsonValue &v)
{
    if (v.isArray()) {
        for (const QJsonValue &e : v.toArray()) {
            if (!plainKeys(e))
                return false;
        }
    }
    if (!v.isObject())
        return true;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        for (const QChar c : it.key()) {
            if (c.unicode() >= 0xD800)
                return false;
        }
        if (!plainKeys(it.value()))
            return false;
    }
    return true;
}

client::JsonKeyScan scan(const QByteArray &text)
{
    return client::scanJsonKeys(std::string_view(text.constData(), std::size_t(text.size())));
}

void checkAgainstQt(const QByteArray &text)
{
    const client::JsonKeyScan own = scan(text);
    FUZZ_CHECK(own.wellFormed == own.fault.empty());
    FUZZ_CHECK(own.wellFormed || own.faultAt <= std::size_t(text.size()));
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &e);
    if (e.error != QJsonParseError::NoError)
        return;
    const QJsonValue top = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    const std::size_t members = membersOf(top);
    const bool plain = plainKeys(top);
    if (own.wellFormed) {
        FUZZ_CHECK(members <= own.members);
        FUZZ_CHECK(own.duplicate || members == own.members);
        FUZZ_CHECK(!plain || !own.duplicate || members < own.members);
    }
    const QByteArray written = doc.toJson(QJsonDocument::Compact);
    const client::JsonKeyScan again = scan(written);
    FUZZ_CHECK(again.wellFormed && again.members == members);
    const bool marksDropped = text.contains("\"\xEF\xBB\xBF");
    FUZZ_CHECK(!plain || marksDropped || !again.duplicate);
    // Where Qt dropped a mark, its key is not the text's: the check by name below would compare
    // Qt's reading with the scan's.
    if (!doc.isObject() || doc.object().isEmpty() || marksDropped)
        return;
    // The first key once more, before the others.
    const QString first = doc.object().begin().key();
    const QByteArray quoted = QJsonDocument(QJsonArray {first}).toJson(QJsonDocument::Compact);
    const QByteArray twice = '{' + quoted.mid(1, quoted.size() - 2) + ":0," + written.mid(1);
    const client::JsonKeyScan found = scan(twice);
    FUZZ_CHECK(found.wellFormed && found.duplicate && found.duplicateIn.empty());
    FUZZ_CHECK(QString::fromStdU16String(*found.duplicate) == first);
    FUZZ_CHECK(found.members == members + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    checkAgainstQt(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
