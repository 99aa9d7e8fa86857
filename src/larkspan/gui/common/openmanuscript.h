#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace larkspan {

// The manuscript the window has open: its id and title, or nothing.
class OpenManuscript : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<QString> &id() const { return m_id; }
    const std::optional<QString> &title() const { return m_title; }
    bool isOpen() const { return m_id.has_value(); }

    void open(const QString &id, const QString &title);
    void close();

signals:
    void changed();

private:
    std::optional<QString> m_id;
    std::optional<QString> m_title;
};

} // namespace larkspan
