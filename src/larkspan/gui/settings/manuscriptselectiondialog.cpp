/*
 * Lists manuscripts from a JSON object and records which one was picked, or that a new one was
 * asked for. Each entry becomes a list row and an id in m_ids at the same index, and this pairing
 * is what lets the slots turn the current row into an id. Opening and New store their result
 * before accepting, so callers read it after the dialog closes. Deleting goes through the callback
 * and keeps the dialog open, with the list and the ids shrinking together.
 */
#include "gui/settings/manuscriptselectiondialog.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimeZone>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// A record that is no object, a missing key and a value of another type all give an empty string,
// so callers cannot tell these cases apart and damaged records do not throw.
QString stringField(const OrderedJson &record, const char *key) {
    if (!record.is_object() || !record.contains(key) || !record.at(key).is_string())
        return {};
    return QString::fromStdString(record.at(key).get<std::string>());
}

// ISO-8601 as the registry writes it ("2026-03-05T14:07:00.123456+00:00"),
// also with a "Z", without seconds' fraction or without an offset. An
// offset converts to local time; a time without one is shown as stored.
std::optional<QDateTime> parseIso(const QString &text) {
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) {
        // Qt reads at most milliseconds; drop the rest of a microsecond fraction.
        static const QRegularExpression micro(QStringLiteral("^(.*T\\d\\d:\\d\\d:\\d\\d\\.\\d{3})\\d+(.*)$"));
        // For "2026-03-05T14:07:00.123456+00:00" the first group ends at ".123" and the second is
        // "+00:00"; "456" falls out and the rest is parsed again.
        const auto m = micro.match(text);
        if (m.hasMatch())
            parsed = QDateTime::fromString(m.captured(1) + m.captured(2), Qt::ISODateWithMs);
    }
    if (!parsed.isValid())
        return std::nullopt;
    // A text without an offset parses as local time already, so its clock reading is left alone.
    if (parsed.timeSpec() == Qt::LocalTime)
        return parsed;
    return parsed.toLocalTime();
}

} // namespace

// The C locale keeps month names in English whatever the system language. No time zone is
// converted here, so the caller passes local time.
QString ManuscriptSelectionDialog::formatDate(const QDateTime &local) {
    return QLocale::c().toString(local, QStringLiteral("dd MMM yyyy  HH:mm"));
}

QString ManuscriptSelectionDialog::informationLine(const OrderedJson &record) {
    const QString path = stringField(record, "path");
    const QString lastOpened = stringField(record, "lastOpened");
    if (!lastOpened.isEmpty()) {
        // A stored time that cannot be parsed shows the path at once; the file's modification date
        // is used only when no opening time is stored.
        const auto when = parseIso(lastOpened);
        return when ? QStringLiteral("Last opened:  ") + formatDate(*when) : path;
    }
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return path;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        return path;
    return QStringLiteral("Modified:  ") + formatDate(modified.toLocalTime());
}

ManuscriptSelectionDialog::ManuscriptSelectionDialog(const OrderedJson &manuscripts,
                                                     const std::optional<QString> &lastOpenedId, QWidget *parent,
                                                     DeleteCallback onDeleteRequested, const Options &options)
    : QDialog(parent), m_onDeleteRequested(std::move(onDeleteRequested)) {
    setWindowTitle(options.windowTitle);
    setModal(true);
    setMinimumSize(520, 380);
    resize(520, 420);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(new QLabel(options.prompt, this));

    m_list = new QListWidget(this);
    m_list->setAlternatingRowColors(true);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_list);

    auto *buttons = new QHBoxLayout;
    if (options.showNew) {
        m_newButton = new QPushButton(QStringLiteral("New Manuscript"), this);
        buttons->addWidget(m_newButton);
    }
    buttons->addStretch();
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(m_cancelButton);
    if (options.showDelete) {
        m_deleteButton = new QPushButton(QStringLiteral("Delete"), this);
        m_deleteButton->setEnabled(false);
        buttons->addWidget(m_deleteButton);
    }
    m_openButton = new QPushButton(options.openButtonText, this);
    m_openButton->setDefault(true);
    m_openButton->setEnabled(false);
    buttons->addWidget(m_openButton);
    layout->addLayout(buttons);

    // Anything but a JSON object leaves the list empty, with Open disabled.
    if (manuscripts.is_object())
        for (auto it = manuscripts.begin(); it != manuscripts.end(); ++it)
            addRow(QString::fromStdString(it.key()), it.value());

    // The first row is the fallback when no last id is given or it is no longer listed.
    int preselected = 0;
    if (lastOpenedId) {
        const int found = static_cast<int>(m_ids.indexOf(*lastOpenedId));
        if (found >= 0)
            preselected = found;
    }
    if (!m_ids.isEmpty()) {
        m_list->setCurrentRow(preselected);
        m_openButton->setEnabled(true);
    }

    // A row's labels sit on the selection's colour when chosen, so they take
    // its text colour then; the secondary line is muted otherwise.
    connect(m_list, &QListWidget::itemSelectionChanged, this, &ManuscriptSelectionDialog::colourRows);
    // The preselection above happened before the signal was connected, so the first colouring is
    // done by hand.
    colourRows();
    // Connected only now, so the preselection alone never enables Delete.
    connect(m_list, &QListWidget::currentRowChanged, this, &ManuscriptSelectionDialog::onCurrentRowChanged);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &ManuscriptSelectionDialog::onOpen);
    connect(m_openButton, &QPushButton::clicked, this, &ManuscriptSelectionDialog::onOpen);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The New and Delete buttons exist only when their options are on; elsewhere their pointers
    // are null and must be tested.
    if (m_newButton)
        connect(m_newButton, &QPushButton::clicked, this, &ManuscriptSelectionDialog::onNew);
    if (m_deleteButton)
        connect(m_deleteButton, &QPushButton::clicked, this, &ManuscriptSelectionDialog::onDelete);
}

void ManuscriptSelectionDialog::addRow(const QString &id, const OrderedJson &record) {
    // The id and its list item are added in the same call, which keeps m_ids.at(i) the id of row
    // i.
    m_ids << id;
    auto *item = new QListWidgetItem(m_list);
    // The item does not take its height from the widget placed on it, so room for the two labels
    // is reserved here.
    item->setSizeHint(QSize(0, 56));

    auto *row = new QWidget;
    auto *rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(8, 6, 8, 6);
    rowLayout->setSpacing(2);
    // "Untitled" stands in only for a record without the key; a title that is present but empty
    // stays empty.
    const bool hasTitle = record.is_object() && record.contains("title");
    const QString title = hasTitle ? stringField(record, "title") : QStringLiteral("Untitled");
    auto *titleLabel = new QLabel(title, row);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    // Plain text keeps markup characters in a title visible as typed instead of being rendered.
    titleLabel->setTextFormat(Qt::PlainText);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    auto *infoLabel = new QLabel(informationLine(record), row);
    infoLabel->setObjectName(QStringLiteral("infoLabel"));
    infoLabel->setTextFormat(Qt::PlainText);
    infoLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    rowLayout->addWidget(titleLabel);
    rowLayout->addWidget(infoLabel);
    m_list->setItemWidget(item, row);
}

void ManuscriptSelectionDialog::colourRows() {
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        QWidget *row = m_list->itemWidget(item);
        if (!row)
            continue;
        const bool selected = item->isSelected();
        if (auto *title = row->findChild<QLabel *>(QStringLiteral("titleLabel")))
            title->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::WindowText);
        if (auto *info = row->findChild<QLabel *>(QStringLiteral("infoLabel")))
            info->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
    }
}

// The row is -1 when nothing is current, which disables both buttons. Delete also needs a callback
// to call.
void ManuscriptSelectionDialog::onCurrentRowChanged(int row) {
    const bool valid = row >= 0 && row < m_ids.size();
    m_openButton->setEnabled(valid);
    if (m_deleteButton)
        m_deleteButton->setEnabled(valid && static_cast<bool>(m_onDeleteRequested));
}

void ManuscriptSelectionDialog::onOpen() {
    const int row = m_list->currentRow();
    if (row < 0 || row >= m_ids.size())
        return;
    m_selectedId = m_ids.at(row);
    accept();
}

void ManuscriptSelectionDialog::onNew() {
    m_newRequested = true;
    // Clearing the id makes sure a caller sees either a new request or a chosen manuscript, not
    // both.
    m_selectedId.reset();
    accept();
}

void ManuscriptSelectionDialog::onDelete() {
    const int row = m_list->currentRow();
    if (!m_onDeleteRequested || row < 0 || row >= m_ids.size())
        return;
    // The callback runs first, and a false answer leaves the row and its id in place.
    if (!m_onDeleteRequested(m_ids.at(row)))
        return;
    m_ids.removeAt(row);
    {
        // Removing the row must not move the current row on its own; the
        // rule below picks it.
        const QSignalBlocker blocker(m_list);
        // takeItem gives up the list's ownership, so the item has to be deleted here.
        delete m_list->takeItem(row);
    }
    if (m_ids.isEmpty()) {
        m_openButton->setEnabled(false);
        if (m_deleteButton)
            m_deleteButton->setEnabled(false);
        return;
    }
    // The row that moved up into the gap becomes current, or the new last one. Deleting row 2 of
    // three gives min(2, 1) = 1; deleting row 0 gives 0.
    const int next = std::min(row, static_cast<int>(m_ids.size()) - 1);
    {
        const QSignalBlocker blocker(m_list);
        m_list->setCurrentRow(next);
    }
    // The blocked signal did not reach this slot, so the buttons are updated directly.
    onCurrentRowChanged(next);
}

} // namespace larkspan
