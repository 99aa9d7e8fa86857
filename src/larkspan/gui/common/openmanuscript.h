#pragma once

#include "services/session/manuscriptsession.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

namespace larkspan {

// The manuscript the window has open: its id and title and its session (the
// book's services, outline and announcements), or nothing. The areas follow
// its opening, its outline's rebuilding and its closing here, each from its
// own attach step, whoever opened or closed it; the session's announcements
// are repeated here, so a listener connects once for every book.
class OpenManuscript : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<QString> &id() const { return m_id; }
    const std::optional<QString> &title() const { return m_title; }
    bool isOpen() const { return m_id.has_value(); }
    // The open book; null when none is open.
    ManuscriptSession *session() const { return m_session; }

    void open(const QString &id, const QString &title);
    void close();
    // The session of the book just opened (or none); its announcements are
    // repeated by the signals below while it is the window's.
    void setSession(ManuscriptSession *session);

signals:
    void changed();
    // The manuscript became the window's, before its outline is built.
    void opened(const QString &manuscriptId);
    // Its outline was rebuilt from the file.
    void outlineRebuilt();
    void closed();
    // The open session's announcements, repeated.
    void contentSaved(const larkspan::NodeRef &node, bool hasContent);
    void structureChanged(const larkspan::StructureChange &change);
    void aboutToClose();

private:
    QPointer<ManuscriptSession> m_session;
    std::optional<QString> m_id;
    std::optional<QString> m_title;
};

} // namespace larkspan
