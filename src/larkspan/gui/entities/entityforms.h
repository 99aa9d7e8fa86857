#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

namespace larkspan {

// What each kind's management and detail dialogs show: one table per kind,
// so the five dialogs are one design told five times.

enum class FieldWidget { Line, Text, Combo };

// A profile field of a management form. Combos offer `options` after an
// empty first entry; the stored value is the entry's text.
struct ManagedField {
    QString label;
    QString key;
    FieldWidget widget = FieldWidget::Line;
    QString placeholder;
    QStringList options{};
};

struct ManagementForm {
    QString kind;
    QString windowTitle;
    QString listLabel;
    // Title of every error box of the dialog.
    QString errorTitle;
    QString descriptionLabel;
    QSize minimumSize;
    QSize initialSize;
    QList<int> splitterSizes;
    int descriptionMinHeight = 90;
    int descriptionMaxHeight = 130;
    int variablesMinHeight = 150;
    int variablesMaxHeight = 230;
    int signaturesMinHeight = 100;
    int signaturesMaxHeight = 180;
    QString deleteTitle;
    QString deleteText;
    // Profile-less kinds have no tab widget and no Images tab.
    bool hasProfile = true;
    QList<ManagedField> fields;
};

// A field of a detail dialog.
struct DetailField {
    QString label;
    QString key;
    bool multiLine = false;
};

struct DetailForm {
    QString kind;
    QString fallbackTitle;
    QSize minimumSize;
    QList<DetailField> fields;
};

// The form of a profiled kind (character, location, item, organisation).
const ManagementForm &managementForm(const QString &kind);
// The profile-less form of any other kind, under the given title.
ManagementForm simpleManagementForm(const QString &kind, const QString &dialogTitle);
// The detail fields of a profiled kind; nothing for other kinds.
const DetailForm *detailForm(const QString &kind);

} // namespace larkspan
