/*
 * Builds a read-only dialog for one entity record, with a details tab, an images tab where
 * pictures can be reached, and a Close button. The constructor sets title and minimum size and
 * then fills the layout once, so later changes to the entity show only in a new dialog. A typed
 * record with a known form lists that form's profile fields; anything else gets the general page
 * with variables and continuity nodes. Node ids are turned into labels through the entity service
 * when there is one.
 */
#include "gui/entities/entitydetaildialog.h"

#include "gui/entities/entityforms.h"
#include "gui/entities/entityimagestab.h"
#include "services/entities/entityservice.h"
#include "utils/errorlog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace larkspan {

namespace {

const QString DASH = QStringLiteral("\u2014");

// An empty value shows a dash, so the reader can tell an unfilled field from one that failed to
// appear.
QString orDash(const QString &value) { return value.isEmpty() ? DASH : value; }

// Turns underscores into spaces and raises the first letter of each word: "plot_device" becomes
// "Plot Device". The other letters keep their case. Doubled underscores leave empty words, which
// are skipped because they have no first letter to raise.
QString capitalisedWords(const QString &kind) {
    QStringList words = QString(kind).replace(QLatin1Char('_'), QLatin1Char(' ')).split(QLatin1Char(' '));
    for (QString &word : words)
        if (!word.isEmpty())
            word[0] = word[0].toUpper();
    return words.join(QLatin1Char(' '));
}

} // namespace

EntityDetailDialog::EntityDetailDialog(Shape shape, const EntityRecord &record, UserPrompts &prompts, QWidget *parent,
                                       ImageService *imageService, const QString &manuscriptId,
                                       EntityService *entityService)
    : QDialog(parent), m_shape(shape), m_record(record), m_prompts(prompts), m_imageService(imageService),
      m_manuscriptId(manuscriptId), m_entityService(entityService) {
    setObjectName(record.entityType + QStringLiteral("DetailDialog"));
    // Null for the other shape and also when detailForm returns nothing for the type; title and
    // size then use the general values.
    const DetailForm *form = shape == Shape::Typed ? detailForm(record.entityType) : nullptr;
    // Every stored record carries a primary name; a record built without
    // one (empty name as well as missing) falls back to the kind's title.
    setWindowTitle(!record.primaryName.isEmpty() ? record.primaryName
                   : form                       ? form->fallbackTitle
                                                : QStringLiteral("Entity Detail"));
    setMinimumSize(form ? form->minimumSize : QSize(380, 260));
    buildLayout();
}

void EntityDetailDialog::buildLayout() {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(8, 8, 8, 8);
    box->setSpacing(8);
    auto *tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->addTab(buildDetailsTab(), QStringLiteral("Details"));
    // The tab needs the service, a stored entity and its manuscript. If one is missing it is left
    // out altogether.
    if (m_imageService && !m_record.id.isEmpty() && !m_manuscriptId.isEmpty())
        tabs->addTab(new EntityImagesTab(m_imageService, m_prompts, m_manuscriptId, m_record.id, this),
                     QStringLiteral("Images"));
    box->addWidget(tabs, 1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    box->addLayout(row);
}

QWidget *EntityDetailDialog::buildDetailsTab() {
    auto *scroll = new QScrollArea;
    // Lets the page follow the width of the scroll area, so long values wrap; otherwise the page
    // would keep its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget;
    inner->setObjectName(QStringLiteral("detailsPage"));
    auto *layout = new QVBoxLayout(inner);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(6);

    const QString keywords = m_record.keywords.join(QStringLiteral(", "));
    // The same choice as in the constructor, so the page always matches the title and the minimum
    // size.
    if (const DetailForm *form = m_shape == Shape::Typed ? detailForm(m_record.entityType) : nullptr) {
        addField(layout, QStringLiteral("Name"), m_record.primaryName);
        const QString kind = m_record.entityType;
        // Raises only the very first letter, so "character" becomes "Character"; unlike
        // capitalisedWords it leaves underscores alone.
        addField(layout, QStringLiteral("Entity type"), kind.isEmpty() ? kind : kind.left(1).toUpper() + kind.mid(1));
        addField(layout, QStringLiteral("Keywords"), orDash(keywords));
        addField(layout, QStringLiteral("Description / notes"), orDash(m_record.description), true);
        addSeparator(layout);
        // A record without a profile gets an empty list, so every field of the form still appears,
        // each with a dash.
        const TextPairs profile = m_record.profile.value_or(TextPairs{});
        for (const DetailField &field : form->fields)
            addField(layout, field.label, orDash(textPairValue(profile, field.key).value_or(QString())),
                     field.multiLine);
    } else {
        addField(layout, QStringLiteral("Name"), m_record.primaryName);
        addField(layout, QStringLiteral("Type"), capitalisedWords(m_record.entityType));
        addField(layout, QStringLiteral("Keywords"), orDash(keywords));
        addField(layout, QStringLiteral("Description / Notes"), orDash(m_record.description), true);
        if (!m_record.variables.isEmpty()) {
            auto *heading = new QLabel(QStringLiteral("<b>Variables:</b>"));
            heading->setTextFormat(Qt::RichText);
            layout->addWidget(heading);
            // A copy is sorted, which leaves the record's own order alone. The stable sort keeps
            // keys that differ only in case, such as "Age" and "age", in the order they had.
            TextPairs variables = m_record.variables;
            std::stable_sort(variables.begin(), variables.end(), [](const auto &a, const auto &b) {
                return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
            });
            // The outer percent signs in the pattern stay as text: key "age" with value "40" reads
            // %age% 40. Both values go into one arg call, so a "%2" inside a key is not taken for
            // a placeholder.
            for (const auto &[key, value] : std::as_const(variables)) {
                // Key and value are the author's text: escaped, never markup.
                auto *line = new QLabel(QStringLiteral("<span style='color:#555;'>%%1%</span> &nbsp; %2")
                                            .arg(key.toHtmlEscaped(), orDash(value).toHtmlEscaped()));
                line->setObjectName(QStringLiteral("variableRow"));
                line->setTextFormat(Qt::RichText);
                line->setWordWrap(true);
                line->setTextInteractionFlags(Qt::TextSelectableByMouse);
                line->setContentsMargins(12, 0, 4, 0);
                layout->addWidget(line);
            }
        }
        // The ids are optional, and an empty one counts as unset, so the heading appears only when
        // there is a node to name.
        const bool hasIntro = m_record.introductionNodeId && !m_record.introductionNodeId->isEmpty();
        const bool hasExit = m_record.exitNodeId && !m_record.exitNodeId->isEmpty();
        if (hasIntro || hasExit) {
            auto *heading = new QLabel(QStringLiteral("<b>Continuity:</b>"));
            heading->setTextFormat(Qt::RichText);
            layout->addWidget(heading);
            // Read once for both nodes, and only when at least one is set. An id not found in the
            // map is shown as it is.
            const QHash<QString, QString> labels = nodeLabelMap();
            if (hasIntro)
                addField(layout, QStringLiteral("  Introduction Node"),
                         labels.value(*m_record.introductionNodeId, *m_record.introductionNodeId));
            if (hasExit)
                addField(layout, QStringLiteral("  Exit Node"), labels.value(*m_record.exitNodeId, *m_record.exitNodeId));
        }
    }
    layout->addStretch(1);
    scroll->setWidget(inner);
    return scroll;
}

// The label goes into rich text for its bold face and is therefore escaped. The value is shown as
// plain text, so a "<b>" the author typed appears literally.
void EntityDetailDialog::addField(QVBoxLayout *layout, const QString &label, const QString &value, bool multiLine) {
    auto *name = new QLabel(QStringLiteral("<b>%1:</b>").arg(label.toHtmlEscaped()));
    name->setTextFormat(Qt::RichText);
    name->setObjectName(QStringLiteral("fieldLabel"));
    layout->addWidget(name);
    auto *text = new QLabel(value);
    text->setObjectName(QStringLiteral("fieldValue"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (multiLine) {
        text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        text->setContentsMargins(4, 0, 4, 4);
    }
    layout->addWidget(text);
}

void EntityDetailDialog::addSeparator(QVBoxLayout *layout) {
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
}

// Maps node ids to their labels. Without a service or a manuscript it is empty, which makes the
// caller show the bare ids.
QHash<QString, QString> EntityDetailDialog::nodeLabelMap() const {
    QHash<QString, QString> labels;
    if (!m_entityService || m_manuscriptId.isEmpty())
        return labels;
    try {
        for (const ProseLeaf &leaf : m_entityService->listProseNodes(m_manuscriptId))
            labels.insert(leaf.id, leaf.label);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Listing the manuscript's nodes for the entity's details"), error);
        // After a failure the map is empty, so both nodes show their ids instead of a mix of ids
        // and labels.
        labels.clear();
    }
    return labels;
}

} // namespace larkspan
