#pragma once

#include "services/entities/entityrecord.h"

#include <QDialog>
#include <QHash>
#include <QString>

class QVBoxLayout;

namespace larkspan {

class EntityService;
class ImageService;
class UserPrompts;

// One entity at a glance, read-only, beside the window: the record it was
// given when it opened, with the kind's profile (typed) or its variables and
// continuity range (simple), and an Images tab when pictures can be stored.
// Stored text is shown as plain text, whatever it looks like.
class EntityDetailDialog : public QDialog {
    Q_OBJECT
public:
    enum class Shape { Typed, Simple };

    EntityDetailDialog(Shape shape, const EntityRecord &record, UserPrompts &prompts, QWidget *parent = nullptr,
                       ImageService *imageService = nullptr, const QString &manuscriptId = {},
                       EntityService *entityService = nullptr);

    const EntityRecord &record() const { return m_record; }

private:
    void buildLayout();
    QWidget *buildDetailsTab();
    void addField(QVBoxLayout *layout, const QString &label, const QString &value, bool multiLine = false);
    void addSeparator(QVBoxLayout *layout);
    QHash<QString, QString> nodeLabelMap() const;

    Shape m_shape;
    EntityRecord m_record;
    UserPrompts &m_prompts;
    ImageService *m_imageService;
    QString m_manuscriptId;
    EntityService *m_entityService;
};

} // namespace larkspan
