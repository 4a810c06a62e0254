/*
 * Parses the text of an INI-like file into a two-level hash keyed by lower-cased section and key
 * names, then answers lookups against it. Load reads the whole file and hands the bytes to
 * FromText. The readers trim and lower-case the asked section and key just as the parser stored
 * them. ReadInteger and ReadFlag build on ReadString.
 */
#include "Olvarra/app/ConfigFile.h"

#include "Platform/NumberText.h"

#include <QFile>

TConfigFile TConfigFile::Load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return TConfigFile();
    return FromText(file.readAll());
}

TConfigFile TConfigFile::FromText(const QByteArray& text)
{
    TConfigFile result;
    QHash<QByteArray, QByteArray>* section = nullptr; // none until the first "[name]" line
    // An editor may put a UTF-8 byte-order mark before the first section line.
    qsizetype start = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype end = start;
        while (end < n && text[end] != '\n' && text[end] != '\r')
            ++end;
        const QByteArray line = text.mid(start, end - start).trimmed();
        // Skips one break byte, so "\r\n" leaves an empty line between, which the next check
        // drops.
        start = end + 1;
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']') && line.size() >= 2) {
            // A repeated "[name]" returns the existing inner hash, so its keys merge with the
            // earlier ones; "[]" names an empty section.
            section = &result.Sections[line.mid(1, line.size() - 2).trimmed().toLower()];
            continue;
        }
        // Key lines before any section header are ignored.
        if (!section)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed().toLower();
        // When a key is repeated in one section the first occurrence is the one read.
        if (!section->contains(key))
            section->insert(key, line.mid(eq + 1).trimmed());
    }
    return result;
}

bool TConfigFile::HasKey(const QByteArray& section, const QByteArray& key) const
{
    const auto s = Sections.constFind(section.trimmed().toLower());
    return s != Sections.constEnd() && s->contains(key.trimmed().toLower());
}

QByteArray TConfigFile::ReadString(const QByteArray& section, const QByteArray& key,
                                   const QByteArray& fallback) const
{
    const auto s = Sections.constFind(section.trimmed().toLower());
    if (s == Sections.constEnd())
        return fallback;
    const auto v = s->constFind(key.trimmed().toLower());
    if (v == s->constEnd())
        return fallback;
    return *v;
}

qint32 TConfigFile::ReadInteger(const QByteArray& section, const QByteArray& key, qint32 fallback) const
{
    // A missing key returns the fallback without parsing, while a present empty value goes to
    // WholeNumber.
    if (!HasKey(section, key))
        return fallback;
    return WholeNumber(ReadString(section, key), fallback);
}

bool TConfigFile::ReadFlag(const QByteArray& section, const QByteArray& key) const
{
    // A missing key reads as the empty fallback, so it is off.
    return ReadString(section, key) == "1";
}
