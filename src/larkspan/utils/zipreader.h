#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace larkspan {

// Reads the entries of a zip archive (an exported document, an imported
// one). Raises FileSystemError when the file is no readable archive.
class ZipReader {
public:
    explicit ZipReader(const QString &path);
    explicit ZipReader(const QByteArray &bytes);

    QStringList names() const { return m_entries.keys(); }
    bool contains(const QString &name) const { return m_entries.contains(name); }
    QByteArray entry(const QString &name) const { return m_entries.value(name); }
    // How each entry was stored: true for compressed.
    bool isCompressed(const QString &name) const { return m_compressed.value(name); }

private:
    void read(const QByteArray &bytes, const QString &label);
    QMap<QString, QByteArray> m_entries;
    QMap<QString, bool> m_compressed;
};

} // namespace larkspan
