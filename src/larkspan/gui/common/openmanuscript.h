#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace larkspan {

// The manuscript the window has open: its id and title, or nothing. The
// areas follow its opening, its outline's rebuilding and its closing here,
// each from its own attach step, whoever opened or closed it.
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
    // The manuscript became the window's, before its outline is built.
    void opened(const QString &manuscriptId);
    // Its outline was rebuilt from the file.
    void outlineRebuilt();
    void closed();

private:
    std::optional<QString> m_id;
    std::optional<QString> m_title;
};

} // namespace larkspan
