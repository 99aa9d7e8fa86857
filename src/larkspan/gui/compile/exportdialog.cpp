/*
 * Lets the user pick an export format, set its options and write the manuscript to a file. The
 * constructor builds one option page per kind of format, fills the compile page from stored
 * settings and presets, then brings page and button in line with the chosen format. A click on
 * Export stores the settings of the active preset; after that the beta reader package runs to its
 * end inside the dialog, while the other formats store their page's options, ask for a path and
 * start an ExportJob. The job reports back through signals that drive a progress dialog and end in
 * onJobFinished. The m_run… fields carry the label, path and extra note of the current run from
 * its start to its closing message.
 */
#include "gui/compile/exportdialog.h"

#include "database/dbhandler.h"
#include "export/beta/betareaderpackage.h"
#include "export/exportformats.h"
#include "gui/common/userprompts.h"
#include "gui/compile/exportjob.h"
#include "gui/compile/presetmanagementdialog.h"
#include "services/compile/compilechapters.h"
#include "services/compile/compilepresetservice.h"
#include "services/compile/submissionformatcheck.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include "utils/jsontext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QDir>
#include <algorithm>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// The values are indexes into m_stack, so their order must match the order of the addWidget calls
// in buildUi. DOCX and PDF share page 0, so combo rows and page numbers differ: Plain Text is row
// 2 but page 1.
enum Page { COMPILE_PAGE, PLAIN_TEXT_PAGE, MARKDOWN_PAGE, HTML_PAGE, EPUB_PAGE, LATEX_PAGE, FOUNTAIN_PAGE, BETA_PAGE };

// Added to the preset list without item data, which is how onPresetSelected tells this row from a
// real preset.
const QString kCurrentSettings = QStringLiteral("\u2014 Current Settings \u2014");
// The two scope names form the first half of a preset row's data; the second half is the preset
// id. onPresetSelected uses the scope to decide which lookup to call.
const QString kManuscriptScope = QStringLiteral("manuscript");
const QString kGlobalScope = QStringLiteral("global");

// Gives an empty string for anything that is not a JSON string, null included, so callers test for
// empty and fall back to their default.
QString textOf(const OrderedJson &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Leaves the current choice alone when the data is not in the list. A page margin of 12, for
// example, matches none of 5, 10, 15, 20 and 25, so the combo stays where it was.
void setComboByData(QComboBox *combo, const QVariant &data) {
    const int index = combo->findData(data);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

// The box is created without a parent; the form layout it is added to gives it one, and with that
// an owner.
QCheckBox *namedCheck(const QString &text, const QString &name, bool checked) {
    auto *box = new QCheckBox(text);
    box->setObjectName(name);
    box->setChecked(checked);
    return box;
}

} // namespace

// The position in this table is also the row in the format combo: buildUi adds the entries in this
// order and onFormatChanged looks them up by row. The beta reader entry has no extension because
// doBetaReaderExport takes it from the file type chosen on its page.
const QList<ExportDialog::Format> &ExportDialog::formats() {
    static const QList<Format> table{
        {QStringLiteral("docx"), QStringLiteral("DOCX (.docx)"), QStringLiteral(".docx"), COMPILE_PAGE},
        {QStringLiteral("pdf"), QStringLiteral("PDF (.pdf)"), QStringLiteral(".pdf"), COMPILE_PAGE},
        {QStringLiteral("plain_text"), QStringLiteral("Plain Text (.txt)"), QStringLiteral(".txt"), PLAIN_TEXT_PAGE},
        {QStringLiteral("markdown"), QStringLiteral("Markdown (.md)"), QStringLiteral(".md"), MARKDOWN_PAGE},
        {QStringLiteral("html"), QStringLiteral("HTML (.html)"), QStringLiteral(".html"), HTML_PAGE},
        {QStringLiteral("epub3"), QStringLiteral("EPUB 3 (.epub)"), QStringLiteral(".epub"), EPUB_PAGE},
        {QStringLiteral("latex"), QStringLiteral("LaTeX (.tex)"), QStringLiteral(".tex"), LATEX_PAGE},
        {QStringLiteral("fountain"), QStringLiteral("Fountain (.fountain)"), QStringLiteral(".fountain"), FOUNTAIN_PAGE},
        {QStringLiteral("beta_reader"), QStringLiteral("Beta Reader Package"), QString(), BETA_PAGE},
    };
    return table;
}

// The first six keys must be the check box settings, in the order of the array in
// applyCompileSettings, which pairs them by index.
const QStringList &ExportDialog::compileKeys() { return ExportFormats::compileKeys(); }

// Builds a file name from the title by replacing each UTF-16 unit outside ASCII letters, digits,
// dot, underscore, space and hyphen with an underscore. "Café: Part 2" becomes "Caf__ Part 2". The
// length stays that of the trimmed title, and a character stored as a surrogate pair gives two
// underscores.
QString ExportDialog::safeTitle(const QString &title) {
    const QString trimmed = title.trimmed();
    // A blank title would otherwise leave a suggested name made of nothing but the extension.
    if (trimmed.isEmpty())
        return QStringLiteral("manuscript");
    QString safe;
    safe.reserve(trimmed.size());
    for (const QChar c : trimmed) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                          u == '_' || u == ' ' || u == '-';
        safe += keep ? c : QLatin1Char('_');
    }
    return safe;
}

// The order matters: loadCompilePanel needs the widgets from buildUi, and a starting preset may
// switch the format while it loads. The last call sets page and button even when the format combo
// never changed and so sent no signal.
ExportDialog::ExportDialog(ExportDialogContext context, QWidget *parent) : QDialog(parent), m_ctx(std::move(context)) {
    setObjectName(QStringLiteral("exportDialog"));
    setWindowTitle(QStringLiteral("Export"));
    setModal(true);
    setMinimumSize(560, 520);
    buildUi();
    loadCompilePanel();
    onFormatChanged(m_formatCombo->currentIndex());
}

ExportDialog::~ExportDialog() = default;

QString ExportDialog::selectedFormat() const { return m_formatCombo->currentData().toString(); }

// The job object is kept after a run and used again, so a non-null m_job does not mean that an
// export is under way.
ExportJob *ExportDialog::runningJob() const { return m_job && m_job->isRunning() ? m_job : nullptr; }

// Cancels a running job before the dialog closes. The Cancel button and the Escape key both end up
// here.
void ExportDialog::reject() {
    if (ExportJob *job = runningJob())
        job->cancel();
    QDialog::reject();
}

void ExportDialog::buildUi() {
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    auto *formatRow = new QHBoxLayout;
    formatRow->addWidget(new QLabel(QStringLiteral("Export format:")));
    m_formatCombo = new QComboBox;
    m_formatCombo->setObjectName(QStringLiteral("formatCombo"));
    for (const Format &format : formats()) {
        m_formatCombo->addItem(format.label, format.key);
        // Formats whose exporter is not in this build stay listed, but cannot be chosen.
        if (!formatAvailable(format.key)) {
            // A QComboBox uses a QStandardItemModel unless it is given another model; the cast
            // relies on that, since the enabled flag of a row is reached through its item.
            auto *model = qobject_cast<QStandardItemModel *>(m_formatCombo->model());
            QStandardItem *item = model->item(m_formatCombo->count() - 1);
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
            item->setToolTip(QStringLiteral("The %1 exporter is not part of this version yet.").arg(format.label));
            m_formatCombo->setItemData(m_formatCombo->count() - 1, item->toolTip(), Qt::ToolTipRole);
        }
    }
    formatRow->addWidget(m_formatCombo, 1);
    layout->addLayout(formatRow);

    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("exportPages"));
    // Add the pages in the order of the Page enum. A page inserted in the middle without the
    // matching enum value would shift all later formats to the wrong options.
    m_stack->addWidget(buildCompilePanel());
    m_stack->addWidget(buildPlainTextPanel());
    m_stack->addWidget(buildMarkdownPanel());
    m_stack->addWidget(buildHtmlPanel());
    m_stack->addWidget(buildNoOptionsPanel(QStringLiteral("EPUB 3")));
    m_stack->addWidget(buildNoOptionsPanel(QStringLiteral("LaTeX")));
    m_stack->addWidget(buildFountainPanel());
    m_stack->addWidget(buildBetaReaderPanel());
    layout->addWidget(m_stack, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // reject is virtual, so the connection through QDialog still runs the override above and
    // cancels a running job.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_exportButton = new QPushButton(QStringLiteral("Export\u2026"));
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_exportButton->setDefault(true);
    connect(m_exportButton, &QPushButton::clicked, this, &ExportDialog::onExportClicked);
    buttons->addWidget(cancel);
    buttons->addWidget(m_exportButton);
    layout->addLayout(buttons);

    // Connected last, so that filling the combo does not call onFormatChanged while m_stack and
    // m_exportButton do not exist yet.
    connect(m_formatCombo, &QComboBox::currentIndexChanged, this, &ExportDialog::onFormatChanged);
}

// Builds the page shared by DOCX and PDF. The values set here are only placeholders until
// loadCompilePanel applies the stored ones, and the preset list stays empty until then.
QWidget *ExportDialog::buildCompilePanel() {
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 6, 0, 0);
    auto *presetGroup = new QGroupBox(QStringLiteral("Preset"));
    auto *presetRow = new QHBoxLayout(presetGroup);
    m_presetCombo = new QComboBox;
    m_presetCombo->setObjectName(QStringLiteral("presetCombo"));
    presetRow->addWidget(m_presetCombo, 1);
    auto *manage = new QPushButton(QStringLiteral("Manage\u2026"));
    manage->setObjectName(QStringLiteral("managePresetsButton"));
    auto *save = new QPushButton(QStringLiteral("Save as Preset\u2026"));
    save->setObjectName(QStringLiteral("savePresetButton"));
    presetRow->addWidget(manage);
    presetRow->addWidget(save);
    layout->addWidget(presetGroup);

    auto *settingsGroup = new QGroupBox(QStringLiteral("Compile Settings"));
    auto *form = new QFormLayout(settingsGroup);
    m_chapterTitles = namedCheck({}, QStringLiteral("showChapterTitles"), true);
    m_sceneTitles = namedCheck({}, QStringLiteral("showSceneTitles"), false);
    m_sectionTitles = namedCheck({}, QStringLiteral("showSectionTitles"), false);
    m_authorNotes = namedCheck({}, QStringLiteral("includeAuthorNotes"), false);
    m_specialInContents = namedCheck({}, QStringLiteral("includeSpecialInContents"), true);
    m_contentsNodeTitle = namedCheck({}, QStringLiteral("contentsUseNodeTitle"), true);
    m_indexColumns = new QSpinBox;
    m_indexColumns->setObjectName(QStringLiteral("indexColumns"));
    // The spin box clamps what it is given, so a stored column count of 5 would show, and be saved
    // again, as 3.
    m_indexColumns->setRange(1, 3);
    m_indexColumns->setValue(2);
    m_margins = new QComboBox;
    m_margins->setObjectName(QStringLiteral("pageMargins"));
    // The number is kept as item data, so collectCompileSettings reads 15 back rather than parsing
    // "15 mm".
    for (const int mm : {5, 10, 15, 20, 25})
        m_margins->addItem(QStringLiteral("%1 mm").arg(mm), mm);
    form->addRow(QStringLiteral("Show chapter titles:"), m_chapterTitles);
    form->addRow(QStringLiteral("Show scene titles:"), m_sceneTitles);
    form->addRow(QStringLiteral("Show section titles:"), m_sectionTitles);
    form->addRow(QStringLiteral("Include author notes:"), m_authorNotes);
    form->addRow(QStringLiteral("Include special chapters in contents:"), m_specialInContents);
    form->addRow(QStringLiteral("Contents use node title:"), m_contentsNodeTitle);
    form->addRow(QStringLiteral("Index columns:"), m_indexColumns);
    form->addRow(QStringLiteral("Page margins:"), m_margins);
    layout->addWidget(settingsGroup);
    layout->addStretch(1);

    connect(m_presetCombo, &QComboBox::currentIndexChanged, this, &ExportDialog::onPresetSelected);
    connect(manage, &QPushButton::clicked, this, &ExportDialog::onManagePresets);
    connect(save, &QPushButton::clicked, this, &ExportDialog::onSavePreset);
    return page;
}

// Options start from the stored settings once, when the dialog is built. They are written back by
// writePageSettings when an export in this format starts.
QWidget *ExportDialog::buildPlainTextPanel() {
    auto *group = new QGroupBox(QStringLiteral("Plain Text Options"));
    auto *form = new QFormLayout(group);
    m_textSeparator = new QComboBox;
    m_textSeparator->setObjectName(QStringLiteral("textSeparator"));
    m_textSeparator->addItem(QStringLiteral("Blank line between chapters"), QStringLiteral("blank"));
    m_textSeparator->addItem(QStringLiteral("--- separator"), QStringLiteral("---"));
    m_textSeparator->addItem(QStringLiteral("=== separator"), QStringLiteral("==="));
    QString separator = textOf(m_ctx.settings.get(QStringLiteral("text_heading_separator")));
    // A missing setting selects "---", not the first row. A stored text that is none of the three
    // choices is not found, and the first row, the blank line, stays selected.
    setComboByData(m_textSeparator, separator.isEmpty() ? QStringLiteral("---") : separator);
    // jsonSwitchAt looks up a key in an object, so the single value is wrapped in one under a
    // throwaway key. When it finds no usable switch, value_or supplies the default.
    const bool notes = jsonSwitchAt(OrderedJson{{"v", m_ctx.settings.get(QStringLiteral("include_author_notes_in_derived"))}},
                               "v")
                           .value_or(false);
    m_textAuthorNotes = namedCheck(QStringLiteral("Include author notes in output"), QStringLiteral("textAuthorNotes"),
                                   notes);
    form->addRow(QStringLiteral("Chapter separator:"), m_textSeparator);
    form->addRow(m_textAuthorNotes);
    return group;
}

QWidget *ExportDialog::buildMarkdownPanel() {
    auto *group = new QGroupBox(QStringLiteral("Markdown Options"));
    auto *form = new QFormLayout(group);
    // Both settings are gathered in one object so that jsonSwitchAt can read each by its short
    // key. These keys are local to this function and are not setting names.
    const OrderedJson values{{"front", m_ctx.settings.get(QStringLiteral("markdown_include_front_matter"))},
                             {"notes", m_ctx.settings.get(QStringLiteral("include_author_notes_in_derived"))}};
    m_markdownFrontMatter = namedCheck(QStringLiteral("Include YAML front matter (title, author, date)"),
                                       QStringLiteral("markdownFrontMatter"), jsonSwitchAt(values, "front").value_or(true));
    m_markdownHeadingLevel = new QComboBox;
    m_markdownHeadingLevel->setObjectName(QStringLiteral("markdownHeadingLevel"));
    m_markdownHeadingLevel->addItem(QStringLiteral("# (H1) \u2014 chapters at top level"), 1);
    m_markdownHeadingLevel->addItem(QStringLiteral("## (H2) \u2014 chapters at second level"), 2);
    const int level =
        jsonWholeNumberAt(OrderedJson{{"v", m_ctx.settings.get(QStringLiteral("markdown_chapter_heading_level"))}}, "v");
    // A level of 0 is treated as not set and becomes 1. A stored 3 is not in the list, so the
    // first row, level 1, stays selected as well.
    setComboByData(m_markdownHeadingLevel, level == 0 ? 1 : level);
    m_markdownAuthorNotes = namedCheck(QStringLiteral("Include author notes in output"),
                                       QStringLiteral("markdownAuthorNotes"), jsonSwitchAt(values, "notes").value_or(false));
    form->addRow(m_markdownFrontMatter);
    form->addRow(QStringLiteral("Chapter heading level:"), m_markdownHeadingLevel);
    form->addRow(m_markdownAuthorNotes);
    return group;
}

// Follows the same pattern as the Markdown page: absent settings give a table of contents, the
// minimal stylesheet and no author notes.
QWidget *ExportDialog::buildHtmlPanel() {
    auto *group = new QGroupBox(QStringLiteral("HTML Options"));
    auto *form = new QFormLayout(group);
    const OrderedJson values{{"toc", m_ctx.settings.get(QStringLiteral("html_include_toc"))},
                             {"notes", m_ctx.settings.get(QStringLiteral("include_author_notes_in_derived"))}};
    m_htmlToc = namedCheck(QStringLiteral("Include table of contents"), QStringLiteral("htmlToc"),
                           jsonSwitchAt(values, "toc").value_or(true));
    m_htmlCss = new QComboBox;
    m_htmlCss->setObjectName(QStringLiteral("htmlCss"));
    m_htmlCss->addItem(QStringLiteral("Minimal embedded CSS"), QStringLiteral("minimal"));
    m_htmlCss->addItem(QStringLiteral("No CSS (bare HTML)"), QStringLiteral("none"));
    const QString css = textOf(m_ctx.settings.get(QStringLiteral("html_css_style")));
    setComboByData(m_htmlCss, css.isEmpty() ? QStringLiteral("minimal") : css);
    m_htmlAuthorNotes = namedCheck(QStringLiteral("Include author notes in output"), QStringLiteral("htmlAuthorNotes"),
                                   jsonSwitchAt(values, "notes").value_or(false));
    form->addRow(m_htmlToc);
    form->addRow(QStringLiteral("Stylesheet:"), m_htmlCss);
    form->addRow(m_htmlAuthorNotes);
    return group;
}

// Used for formats that writePageSettings has no branch for; their export runs without storing any
// page options.
QWidget *ExportDialog::buildNoOptionsPanel(const QString &name) {
    auto *label = new QLabel(name + QStringLiteral(" export has no additional options.\nThe entire manuscript will be exported."));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: #888;"));
    return label;
}

// These choices are not kept as settings. startExport copies them into the job request, so each
// new dialog starts from the defaults below.
QWidget *ExportDialog::buildFountainPanel() {
    auto *group = new QGroupBox(QStringLiteral("Fountain Options"));
    auto *form = new QFormLayout(group);
    m_fountainSlug = new QComboBox;
    m_fountainSlug->setObjectName(QStringLiteral("fountainSlug"));
    m_fountainSlug->addItems({QStringLiteral("INT./EXT."), QStringLiteral("INT."), QStringLiteral("EXT.")});
    m_fountainTime = new QComboBox;
    m_fountainTime->setObjectName(QStringLiteral("fountainTime"));
    // "(none)" is compared by its visible text in startExport, where it turns into an empty
    // suffix. Changing the wording here means changing it there too.
    m_fountainTime->addItems(
        {QStringLiteral("DAY"), QStringLiteral("NIGHT"), QStringLiteral("CONTINUOUS"), QStringLiteral("(none)")});
    m_fountainSections = namedCheck(QStringLiteral("Include section titles as centred text"),
                                    QStringLiteral("fountainSections"), true);
    m_fountainScope = new QComboBox;
    m_fountainScope->setObjectName(QStringLiteral("fountainScope"));
    buildFountainScopeOptions();
    form->addRow(QStringLiteral("Slug prefix:"), m_fountainSlug);
    form->addRow(QStringLiteral("Time suffix:"), m_fountainTime);
    form->addRow(m_fountainSections);
    form->addRow(QStringLiteral("Scope:"), m_fountainScope);
    return group;
}

// Both buildUi, which greys out the row, and onFormatChanged, which disables the Export button,
// ask this function, so the two agree.
bool ExportDialog::formatAvailable(const QString &key) {
    // The beta-reader package runs in the dialog itself (it writes two
    // settings for its run), every other format through the export job.
    return key == QLatin1String("beta_reader") || ExportJob::canExport(key);
}

// Builds the chapter list, cover note and options that doBetaReaderExport reads back from the
// widgets. Nothing on this page is stored by the dialog.
QWidget *ExportDialog::buildBetaReaderPanel() {
    auto *panel = new QWidget;
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 6, 0, 0);

    auto *chapters = new QGroupBox(QStringLiteral("Chapters to Include"));
    auto *chaptersLayout = new QVBoxLayout(chapters);
    auto *buttons = new QHBoxLayout;
    auto *all = new QPushButton(QStringLiteral("Select All"));
    all->setObjectName(QStringLiteral("betaSelectAll"));
    auto *none = new QPushButton(QStringLiteral("Select None"));
    none->setObjectName(QStringLiteral("betaSelectNone"));
    for (QPushButton *button : {all, none}) {
        button->setFixedWidth(90);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    chaptersLayout->addLayout(buttons);
    m_betaChapters = new QListWidget;
    m_betaChapters->setObjectName(QStringLiteral("betaChapters"));
    m_betaChapters->setMaximumHeight(130);
    try {
        for (const auto &chapter : m_ctx.query.chaptersInReadingOrder(m_ctx.manuscriptId)) {
            const QString title = chapter.title.value_or(QString()).trimmed();
            // Titles are the author's text, shown as such.
            auto *item = new QListWidgetItem(title.isEmpty() ? QStringLiteral("(Untitled)") : title, m_betaChapters);
            // The chapter id travels with the row, since titles may repeat or be blank;
            // doBetaReaderExport reads it back from the same role.
            item->setData(Qt::UserRole, chapter.id);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Checked);
        }
    } catch (const LarkspanError &error) {
        logError(QStringLiteral("Listing the chapters for the beta reader copy"), error);
        // Drops the rows read before the failure rather than offering a partial list as if it were
        // the whole manuscript. With no rows, an export attempt stops at the "No Chapters
        // Selected" warning.
        m_betaChapters->clear();
    }
    // The helper is a local variable, so the two click handlers below capture a copy of it; a
    // reference would dangle once this function returns.
    auto checkAll = [this](Qt::CheckState state) {
        for (int i = 0; i < m_betaChapters->count(); ++i)
            m_betaChapters->item(i)->setCheckState(state);
    };
    connect(all, &QPushButton::clicked, this, [checkAll] { checkAll(Qt::Checked); });
    connect(none, &QPushButton::clicked, this, [checkAll] { checkAll(Qt::Unchecked); });
    chaptersLayout->addWidget(m_betaChapters);
    layout->addWidget(chapters);

    auto *cover = new QGroupBox(QStringLiteral("Cover Note (optional)"));
    auto *coverLayout = new QVBoxLayout(cover);
    auto *hint = new QLabel(QStringLiteral("This text appears before the first chapter."));
    hint->setStyleSheet(QStringLiteral("color: #888; font-size: 11px;"));
    coverLayout->addWidget(hint);
    m_betaCoverNote = new QPlainTextEdit;
    m_betaCoverNote->setObjectName(QStringLiteral("betaCoverNote"));
    m_betaCoverNote->setFixedHeight(70);
    m_betaCoverNote->setPlaceholderText(QStringLiteral("e.g. Thank you for agreeing to read this early draft\u2026"));
    coverLayout->addWidget(m_betaCoverNote);
    layout->addWidget(cover);

    auto *options = new QGroupBox(QStringLiteral("Options"));
    auto *form = new QFormLayout(options);
    m_betaFormat = new QComboBox;
    m_betaFormat->setObjectName(QStringLiteral("betaFormat"));
    m_betaFormat->addItem(QStringLiteral("PDF (.pdf)"), QStringLiteral("pdf"));
    m_betaFormat->addItem(QStringLiteral("Word Document (.docx)"), QStringLiteral("docx"));
    m_betaSceneTitles = namedCheck(QStringLiteral("Include scene titles"), QStringLiteral("betaSceneTitles"), true);
    m_betaAuthorNotes = namedCheck(QStringLiteral("Include author notes"), QStringLiteral("betaAuthorNotes"), false);
    form->addRow(QStringLiteral("Output format:"), m_betaFormat);
    form->addRow(m_betaSceneTitles);
    form->addRow(m_betaAuthorNotes);
    layout->addWidget(options);
    layout->addStretch(1);
    return panel;
}

// Runs the whole package export within the click, without ExportJob, progress dialog or
// exportFinished. The dialog closes only on success; no selection, a dismissed file prompt and a
// failure all leave it open with the user's input intact.
void ExportDialog::doBetaReaderExport(const QString &safeName) {
    BetaReaderRequest request;
    for (int i = 0; i < m_betaChapters->count(); ++i)
        if (m_betaChapters->item(i)->checkState() == Qt::Checked)
            request.chapterIds.insert(m_betaChapters->item(i)->data(Qt::UserRole).toString());
    // Checked before the file prompt, so the user is not asked for a path that cannot be used.
    if (request.chapterIds.isEmpty()) {
        m_ctx.prompts.warning(this, QStringLiteral("No Chapters Selected"), BetaReaderPackage::NO_CHAPTERS);
        return;
    }
    // Anything other than "docx" counts as PDF. The extension, suggested name and file filter
    // below all follow from this one choice.
    request.format = m_betaFormat->currentData().toString() == QLatin1String("docx") ? BetaReaderFormat::Docx
                                                                                       : BetaReaderFormat::Pdf;
    const QString extension = BetaReaderPackage::extension(request.format);
    const std::optional<QString> path =
        filePath(QStringLiteral("Export Beta Reader Package"),
                 BetaReaderPackage::suggestedFileName(safeName, request.format, QDate::currentDate()), extension,
                 request.format == BetaReaderFormat::Pdf ? QStringLiteral("PDF Files (*.pdf)")
                                                         : QStringLiteral("Word Document (*.docx)"));
    if (!path)
        return;
    request.coverNote = m_betaCoverNote->toPlainText().trimmed();
    request.includeSceneTitles = m_betaSceneTitles->isChecked();
    request.includeAuthorNotes = m_betaAuthorNotes->isChecked();
    QStringList warnings;
    try {
        // The package puts the two settings of its run back, also on failure.
        warnings = BetaReaderPackage(m_ctx.db, &m_ctx.query, &m_ctx.settings, m_ctx.manuscriptId, m_ctx.images)
                       .exportTo(*path, request);
    } catch (const std::exception &error) {
        m_ctx.prompts.critical(this, QStringLiteral("Export Failed"),
                               QStringLiteral("Failed to export beta reader package:\n") +
                                   errorText(error));
        return;
    }
    showResult(QStringLiteral("Beta reader package"), *path, warnings, QString());
    accept();
}

// Lists the chapters that can be exported on their own and preselects the one that holds the
// current node. The cover, contents and index chapters are left out; other special chapters stay
// in the list.
void ExportDialog::buildFountainScopeOptions() {
    // This row has no item data, so its currentData gives an empty chapter id in startExport. That
    // empty id stands for the whole manuscript.
    m_fountainScope->addItem(QStringLiteral("Whole manuscript"));
    try {
        static const QStringList skipped{QStringLiteral("front_cover"), QStringLiteral("back_cover"),
                                         QStringLiteral("contents"), QStringLiteral("index")};
        for (const QueryService::ChapterRow &chapter : m_ctx.query.chaptersInReadingOrder(m_ctx.manuscriptId)) {
            // An ordinary chapter has no special type; the empty string used in its place is not
            // in the skipped list, so the chapter is kept.
            if (skipped.contains(chapter.specialType.value_or(QString())))
                continue;
            m_fountainScope->addItem(chapter.title.value_or(QStringLiteral("(Untitled)")), chapter.id);
        }
        if (!m_ctx.currentNode)
            return;
        // The node may lie below a chapter, so its chapter is looked up first. If that chapter was
        // skipped above, setComboByData finds no row and the whole manuscript stays selected.
        if (const std::optional<QString> target = CompileChapters::chapterOf(m_ctx.db, *m_ctx.currentNode))
            setComboByData(m_fountainScope, *target);
    } catch (const LarkspanError &error) {
        // The scope list keeps the whole manuscript.
        m_ctx.prompts.warning(this, QStringLiteral("Export"),
                              logError(QStringLiteral("The chapters could not be read"), error));
    }
}

OrderedJson ExportDialog::currentEffectiveCompileSettings() const {
    return ExportFormats::currentCompileSettings(m_ctx.settings);
}

// Works in two steps: refill the preset list in silence, then apply settings and select the
// starting preset. It runs again after a preset is saved or managed, and the selection then goes
// back to the starting preset, not to the one just saved.
void ExportDialog::loadCompilePanel() {
    {
        // Without the blocker, clearing the combo and adding the first row would call
        // onPresetSelected for a half-filled list. It ends with this block, because the selection
        // further down has to send its signal.
        const QSignalBlocker blocker(m_presetCombo);
        m_presetCombo->clear();
        m_presetCombo->addItem(kCurrentSettings);
        try {
            // The starter and publisher presets are created before the lists are read, so that new
            // ones already show up in this pass.
            m_ctx.presets.ensureStarterPresets(m_ctx.manuscriptId);
            m_ctx.presets.ensurePublisherPresets(m_ctx.manuscriptId);
            m_ctx.presets.ensureGlobalStarterPresets();
            for (const CompilePreset &preset : m_ctx.presets.listPresets(m_ctx.manuscriptId))
                m_presetCombo->addItem(QStringLiteral("[Manuscript] ") + preset.presetName +
                                           (preset.isDefault ? QStringLiteral(" (default)") : QString()),
                                       QStringList{kManuscriptScope, preset.id});
            for (const CompilePreset &preset : m_ctx.presets.listGlobalPresets())
                m_presetCombo->addItem(QStringLiteral("[Global] ") + preset.presetName +
                                           (preset.isDefault ? QStringLiteral(" (default)") : QString()),
                                       QStringList{kGlobalScope, preset.id});
        } catch (const LarkspanError &error) {
            // The list keeps what it could read; exporting still works.
            m_ctx.prompts.warning(this, QStringLiteral("Export"),
                                  logError(QStringLiteral("The compile presets could not be read"), error));
        }
    }
    try {
        // Gives the controls valid values first, for the case that there is no starting preset or
        // its row is not in the list.
        applyCompileSettings(currentEffectiveCompileSettings());
        int index = -1;
        // The command-line export starts from the same preset.
        if (const auto preset = ExportFormats::startingPreset(m_ctx.presets, m_ctx.manuscriptId))
            index = m_presetCombo->findData(
                QStringList{preset->manuscriptId.isEmpty() ? kGlobalScope : kManuscriptScope, preset->id});
        if (index >= 0)
            m_presetCombo->setCurrentIndex(index);
    } catch (const LarkspanError &error) {
        // "— Current Settings —" stays chosen.
        m_ctx.prompts.warning(this, QStringLiteral("Export"),
                              logError(QStringLiteral("The default preset could not be applied"), error));
    }
}

// Puts settings into the controls, the reverse of collectCompileSettings; a new compile setting
// needs a line in both.
void ExportDialog::applyCompileSettings(const OrderedJson &settings) {
    // The command-line export reads the same values for DOCX and PDF.
    const OrderedJson values = ExportFormats::compileSettings(settings);
    QCheckBox *const checks[] = {m_chapterTitles, m_sceneTitles,       m_sectionTitles,
                                 m_authorNotes,   m_specialInContents, m_contentsNodeTitle};
    // The bound of 6 is the length of the array above and must grow with it, as must the leading
    // part of compileKeys().
    for (int i = 0; i < 6; ++i)
        checks[i]->setChecked(values.at(compileKeys()[i].toStdString()).get<bool>());
    m_indexColumns->setValue(values.at("index_column_count").get<int>());
    setComboByData(m_margins, values.at("page_margin_mm").get<int>());
}

// Serves both a new preset and the settings written before a DOCX or PDF export. It holds only
// what the panel shows, so a preset saved from it carries no "output_format" and no
// "submission_check".
OrderedJson ExportDialog::collectCompileSettings() const {
    OrderedJson values = OrderedJson::object();
    values["show_chapter_titles_in_derived"] = m_chapterTitles->isChecked();
    values["show_scene_titles_in_derived"] = m_sceneTitles->isChecked();
    values["show_section_titles_in_derived"] = m_sectionTitles->isChecked();
    values["include_author_notes_in_derived"] = m_authorNotes->isChecked();
    values["include_special_in_contents"] = m_specialInContents->isChecked();
    values["contents_use_node_title"] = m_contentsNodeTitle->isChecked();
    values["index_column_count"] = m_indexColumns->value();
    values["page_margin_mm"] = m_margins->currentData().toInt();
    return values;
}

// Reached by the combo's signal and by direct calls from the constructor and onJobFinished. The
// row test also covers -1, which a combo reports when nothing is selected.
void ExportDialog::onFormatChanged(int row) {
    if (row < 0 || row >= formats().size())
        return;
    const Format &format = formats()[row];
    m_stack->setCurrentIndex(format.page);
    m_exportButton->setText(format.key == QLatin1String("beta_reader") ? QStringLiteral("Export Package\u2026")
                                                                        : QStringLiteral("Export\u2026"));
    // Greying out a row only stops the user; a preset's output format can still select it from
    // code. The button is therefore checked here as well.
    const bool available = formatAvailable(format.key);
    m_exportButton->setEnabled(available && !runningJob());
    m_exportButton->setToolTip(available ? QString()
                                         : QStringLiteral("The %1 exporter is not part of this version yet.")
                                               .arg(format.label));
}

// Loads the chosen preset into the panel and remembers its full settings for the export. A preset
// that can no longer be found changes nothing.
void ExportDialog::onPresetSelected(int row) {
    const QStringList ref = m_presetCombo->itemData(row).toStringList();
    try {
        // The "Current Settings" row has no data and gives an empty list. The active preset
        // becomes an empty object, which onExportClicked skips, and the panel goes back to the
        // stored settings.
        if (ref.size() != 2) {
            m_activePresetSettings = OrderedJson::object();
            applyCompileSettings(currentEffectiveCompileSettings());
            return;
        }
        const std::optional<CompilePreset> preset = ref[0] == kGlobalScope ? m_ctx.presets.getGlobalPreset(ref[1])
                                                                           : m_ctx.presets.getPreset(ref[1]);
        if (!preset)
            return;
        // The whole object is kept because it may hold keys without a control on the panel, such
        // as "submission_check", which is read at export time.
        m_activePresetSettings = preset->settings;
        applyCompileSettings(preset->settings);
        const QString format = textOf(preset->settings.value("output_format", OrderedJson()));
        // Changing the format combo triggers onFormatChanged, so page and button follow. An
        // unknown format key leaves the selection as it is.
        if (!format.isEmpty())
            setComboByData(m_formatCombo, format);
    } catch (const LarkspanError &error) {
        // The previous choice stays in force.
        m_ctx.prompts.warning(this, QStringLiteral("Export"),
                              logError(QStringLiteral("The preset could not be applied"), error));
    }
}

// Saves the panel as it stands, including changes made after a preset was chosen. A dismissed
// prompt and a blank name both end without a message.
void ExportDialog::onSavePreset() {
    const std::optional<QString> name =
        m_ctx.prompts.getText(this, QStringLiteral("Save Preset"), QStringLiteral("Preset name:"));
    if (!name || name->trimmed().isEmpty())
        return;
    try {
        m_ctx.presets.createPreset(m_ctx.manuscriptId, name->trimmed(), collectCompileSettings());
    } catch (const InvalidValue &error) {
        // A rejected value, reported as InvalidValue, is shown to the user with its own text and
        // nothing is reloaded.
        m_ctx.prompts.warning(this, QStringLiteral("Error"), error.message());
        return;
    }
    m_ctx.prompts.information(this, QStringLiteral("Preset Saved"),
                              QStringLiteral("Preset '%1' saved.").arg(name->trimmed()));
    loadCompilePanel();
}

void ExportDialog::onManagePresets() {
    PresetManagementDialog dialog(m_ctx.presets, m_ctx.prompts, m_ctx.manuscriptId, this);
    // The list is read again only when the management dialog was accepted.
    if (m_ctx.prompts.execDialog(dialog) == QDialog::Accepted)
        loadCompilePanel();
}

void ExportDialog::writeSetting(const QString &key, const OrderedJson &value) { m_ctx.settings.setManuscript(key, value); }

// m_activePresetSettings must hold a value, as it is dereferenced here; onExportClicked tests that
// before the call. Returns true when there are no findings, when the check itself failed, or when
// the user chooses to go on.
bool ExportDialog::passesSubmissionCheck() {
    QStringList findings;
    try {
        findings = SubmissionFormatCheck::check(m_ctx.presets.db, m_ctx.settings, m_ctx.manuscriptId,
                                                *m_activePresetSettings);
    } catch (const LarkspanError &error) {
        // A check that cannot run is no reason to hold the export back.
        logError(QStringLiteral("Running the submission format check"), error);
        findings.clear();
    }
    if (findings.isEmpty())
        return true;
    QString text = QStringLiteral("This manuscript may not fully match standard submission formatting:\n\n");
    for (const QString &finding : findings)
        text += QStringLiteral("  \u2022 ") + finding + QLatin1Char('\n');
    text += QStringLiteral("\nExport anyway?");
    return m_ctx.prompts.question(this, QStringLiteral("Submission Format Check"), text,
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

// Stores the preset first and hands over to the export afterwards. startExport then writes the
// page's controls, so a check box changed after the preset was chosen is written later than the
// preset's own value.
void ExportDialog::onExportClicked() {
    if (runningJob())
        return;
    try {
        if (m_activePresetSettings && !m_activePresetSettings->empty()) {
            // The check comes before anything is written, so answering No leaves the stored
            // settings as they were. That is also why the check is handed the preset settings
            // directly.
            if (jsonSwitchAt(*m_activePresetSettings, "submission_check").value_or(false) && !passesSubmissionCheck())
                return;
            ExportFormats::writePresetSettings(m_ctx.settings, *m_activePresetSettings);
        }
    } catch (const LarkspanError &error) {
        m_ctx.prompts.critical(this, QStringLiteral("Export Failed"),
                               QStringLiteral("Failed to store the export settings:\n") + error.message());
        return;
    }
    if (selectedFormat() == QLatin1String("beta_reader")) {
        doBetaReaderExport(safeTitle(m_ctx.manuscriptTitle));
        return;
    }
    startExport(selectedFormat(), safeTitle(m_ctx.manuscriptTitle));
}

// Asks for a target and returns nothing when the prompt is dismissed. The extension is added to
// both the suggestion and the answer unless already there in any case: "draft.DOCX" stays as it
// is, while "notes.txt" becomes "notes.txt.docx" for a DOCX export.
std::optional<QString> ExportDialog::filePath(const QString &caption, const QString &safeName, const QString &extension,
                                              const QString &filter) {
    QString suggested = safeName;
    if (!suggested.endsWith(extension, Qt::CaseInsensitive))
        suggested += extension;
    QString path = m_ctx.prompts.getSaveFileName(this, caption, suggested, filter);
    if (path.isEmpty())
        return std::nullopt;
    if (!path.endsWith(extension, Qt::CaseInsensitive))
        path += extension;
    return path;
}

bool ExportDialog::hasContentsChapter() const {
    return CompileChapters::hasSpecialChapter(m_ctx.db, m_ctx.manuscriptId, QStringLiteral("contents"));
}

// Holds the prompt caption, file filter and message label for each format that runs through the
// job. The keys must match those in formats(); the beta reader package has no entry because it
// never reaches startExport.
const QList<ExportDialog::FormatRun> &ExportDialog::formatRuns() {
    static const QList<FormatRun> runs{
        {QStringLiteral("docx"), QStringLiteral("Export to DOCX"), QStringLiteral("Word Document (*.docx)"),
         QStringLiteral("DOCX")},
        {QStringLiteral("pdf"), QStringLiteral("Export to PDF"), QStringLiteral("PDF Document (*.pdf)"),
         QStringLiteral("PDF")},
        {QStringLiteral("plain_text"), QStringLiteral("Export as Plain Text"), QStringLiteral("Text Files (*.txt)"),
         QStringLiteral("Plain text")},
        {QStringLiteral("markdown"), QStringLiteral("Export as Markdown"), QStringLiteral("Markdown Files (*.md)"),
         QStringLiteral("Markdown")},
        {QStringLiteral("html"), QStringLiteral("Export as HTML"), QStringLiteral("HTML Files (*.html)"),
         QStringLiteral("HTML")},
        {QStringLiteral("epub3"), QStringLiteral("Export as EPUB 3"), QStringLiteral("EPUB Files (*.epub)"),
         QStringLiteral("EPUB 3")},
        {QStringLiteral("latex"), QStringLiteral("Export as LaTeX"), QStringLiteral("LaTeX Files (*.tex)"),
         QStringLiteral("LaTeX")},
        {QStringLiteral("fountain"), QStringLiteral("Export as Fountain"),
         QStringLiteral("Fountain Files (*.fountain)"), QStringLiteral("Fountain")},
    };
    return runs;
}

// Stores only the options of the page being exported. DOCX, PDF, plain text, Markdown and HTML
// share the key for author notes, so the choice made for one of them becomes the starting value of
// the others the next time the dialog is built.
void ExportDialog::writePageSettings(const QString &format) {
    const auto write = [this](const char *key, const OrderedJson &value) { writeSetting(QString::fromLatin1(key), value); };
    if (format == QLatin1String("docx") || format == QLatin1String("pdf")) {
        // Kept in a named variable because items() only refers to the object; looping over a
        // temporary would leave that reference dangling.
        const OrderedJson panel = collectCompileSettings();
        for (const auto &[key, value] : panel.items())
            writeSetting(QString::fromStdString(key), value);
    } else if (format == QLatin1String("plain_text")) {
        write("include_author_notes_in_derived", m_textAuthorNotes->isChecked());
        // The JSON type stores std::string, so a QString has to be converted first.
        write("text_heading_separator", m_textSeparator->currentData().toString().toStdString());
    } else if (format == QLatin1String("markdown")) {
        write("include_author_notes_in_derived", m_markdownAuthorNotes->isChecked());
        write("markdown_include_front_matter", m_markdownFrontMatter->isChecked());
        write("markdown_chapter_heading_level", m_markdownHeadingLevel->currentData().toInt());
    } else if (format == QLatin1String("html")) {
        write("include_author_notes_in_derived", m_htmlAuthorNotes->isChecked());
        write("html_include_toc", m_htmlToc->isChecked());
        write("html_css_style", m_htmlCss->currentData().toString().toStdString());
    }
}

// Prepares and starts a run in a fixed order: labels, settings, path, note, job, progress dialog.
// Settings are written before the file prompt, so they stay stored even when the user dismisses
// it.
void ExportDialog::startExport(const QString &format, const QString &safeName) {
    const auto run = std::find_if(formatRuns().begin(), formatRuns().end(),
                                  [&format](const FormatRun &r) { return r.key == format; });
    const auto entry = std::find_if(formats().begin(), formats().end(),
                                    [&format](const Format &f) { return f.key == format; });
    // A key missing from either table ends the call here, before the iterators are dereferenced.
    if (run == formatRuns().end() || entry == formats().end())
        return;
    // Set before the first step that can fail, because failureText builds its message from these
    // two fields.
    m_runFormat = format;
    m_runLabel = run->label;
    try {
        writePageSettings(format);
    } catch (const LarkspanError &error) {
        m_ctx.prompts.critical(this, QStringLiteral("Export Failed"), failureText(error.message()));
        return;
    }
    const std::optional<QString> path = filePath(run->caption, safeName, entry->extension, run->filter);
    if (!path)
        return;
    try {
        // The note concerns only DOCX files with a contents chapter. The format is tested first,
        // so other formats skip the database query.
        m_runExtra = format == QLatin1String("docx") && hasContentsChapter()
                         ? QStringLiteral("\n\nContents page note:\nIf the table of contents does not appear updated, "
                                          "use Tools \u2192 Update \u2192 Update all fields in your word processor.")
                         : QString();
    } catch (const LarkspanError &error) {
        m_ctx.prompts.critical(this, QStringLiteral("Export Failed"), failureText(error.message()));
        return;
    }
    // Needed before the progress dialog is created, as progressText takes the file name from it.
    m_runPath = *path;

    // The job is created once and reused. Connecting inside this block keeps a second export from
    // running onJobFinished and onJobProgressed twice per signal.
    if (!m_job) {
        m_job = new ExportJob(this);
        m_job->setObjectName(QStringLiteral("exportJob"));
        connect(m_job, &ExportJob::finished, this, &ExportDialog::onJobFinished);
        connect(m_job, &ExportJob::progressed, this, &ExportDialog::onJobProgressed);
    }
    ExportJobRequest request;
    request.format = format;
    if (format == QLatin1String("fountain")) {
        request.fountainSlugPrefix = m_fountainSlug->currentText();
        // The visible "(none)" must not end up in the output, so it is sent as an empty suffix.
        request.fountainTimeSuffix =
            m_fountainTime->currentText() == QLatin1String("(none)") ? QString() : m_fountainTime->currentText();
        request.fountainIncludeSections = m_fountainSections->isChecked();
        request.fountainScopeChapterId = m_fountainScope->currentData().toString();
    }
    // Takes the parent of the configuration folder: "/data/app/config" gives
    // "/data/app/config/..", which cleanPath shortens to "/data/app".
    request.homeDir = QDir::cleanPath(QDir(m_ctx.db.configDir).absoluteFilePath(QStringLiteral("..")));
    request.manuscriptFile = m_ctx.db.requireConnection().path();
    request.manuscriptId = m_ctx.manuscriptId;
    request.targetPath = *path;
    m_job->start(request);
    // onJobFinished turns both controls back on. This order relies on finished arriving later
    // through the event loop; a signal sent from within start() would be handled before these
    // lines and leave them off.
    m_exportButton->setEnabled(false);
    m_formatCombo->setEnabled(false);

    // The bar runs without an end until the exporter reports its first chapter.
    m_progress = new QProgressDialog(progressText(0, 0), QStringLiteral("Cancel"), 0, 0, this);
    m_progress->setObjectName(QStringLiteral("exportProgress"));
    m_progress->setWindowTitle(QStringLiteral("Export"));
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setMinimumDuration(0);
    // By default the dialog hides and resets itself on reaching its maximum. With both turned off
    // it stays until onJobFinished removes it, also while the job is still finishing after the
    // last chapter.
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    connect(m_progress, &QProgressDialog::canceled, this, &ExportDialog::onProgressCancelled);
    m_progress->show();
}

// With 3 of 12 chapters done, the text reads "Exporting DOCX to My Novel.docx…" and below it "3 of
// 12 chapters done". A total of 0 means that no count is known yet, and the second line is left
// out.
QString ExportDialog::progressText(int done, int total) const {
    const QString heading =
        QStringLiteral("Exporting %1 to %2\u2026").arg(m_runLabel, QFileInfo(m_runPath).fileName());
    if (total <= 0)
        return heading;
    return heading + QStringLiteral("\n%1 of %2 chapters done").arg(done).arg(total);
}

void ExportDialog::onJobProgressed(int done, int total) {
    // Progress that arrives after onJobFinished has removed the dialog is ignored.
    if (!m_progress)
        return;
    m_progress->setLabelText(progressText(done, total));
    // A maximum above 0 turns the endless bar into a measured one.
    m_progress->setMaximum(total);
    // Last: a modal progress dialog handles events in setValue, where the
    // job's finished may arrive and take the dialog away.
    m_progress->setValue(done);
}

// Only passes the request on to the job. Cleaning up and enabling the controls is left to
// onJobFinished, so a cancelled run ends by the same path as any other.
void ExportDialog::onProgressCancelled() {
    if (m_job && m_job->isRunning())
        m_job->cancel();
}

// Common end of every job run: removes the progress dialog, enables the controls, then reports the
// result. exportFinished is sent in each of the three outcomes, but only success closes the export
// dialog.
void ExportDialog::onJobFinished() {
    if (m_progress) {
        // Closing a QProgressDialog sends canceled, which would reach onProgressCancelled; the
        // connection is cut first.
        m_progress->disconnect(this);
        m_progress->close();
        // This slot may run from inside the dialog's own setValue, so an immediate delete would
        // destroy an object still in use. Clearing the pointer then stops later progress reports
        // from touching it.
        m_progress->deleteLater();
        m_progress = nullptr;
    }
    m_formatCombo->setEnabled(true);
    // Sets the button again through the shared rule, which enables it only if the job no longer
    // counts as running.
    onFormatChanged(m_formatCombo->currentIndex());
    const ExportJob::Result result = m_job->result();
    // The user asked for the stop, so no message is shown.
    if (result.cancelled) {
        emit exportFinished();
        return;
    }
    if (!result.ok) {
        m_ctx.prompts.critical(this, QStringLiteral("Export Failed"), failureText(result.error));
        emit exportFinished();
        return;
    }
    if (m_runFormat == QLatin1String("fountain"))
        m_ctx.prompts.information(this, QStringLiteral("Export Completed"),
                                  QStringLiteral("Fountain file exported to:\n") + m_runPath);
    else
        showResult(m_runLabel, m_runPath, result.warnings, m_runExtra);
    emit exportFinished();
    accept();
}

// Uses the format and label of the current run, so startExport must have set both before anything
// can fail.
QString ExportDialog::failureText(const QString &error) const {
    // "Failed to export plain text:"; the other labels keep their case.
    const QString label = m_runFormat == QLatin1String("plain_text") ? QStringLiteral("plain text") : m_runLabel;
    return QStringLiteral("Failed to export %1:\n").arg(label) + error;
}

// Shared by the job formats other than Fountain and by the beta reader package. The extra text
// brings its own leading blank line and comes after the warnings; an empty one adds nothing.
void ExportDialog::showResult(const QString &label, const QString &path, const QStringList &warnings,
                              const QString &extra) {
    const QString message = label + QStringLiteral(" exported to:\n") + path;
    if (warnings.isEmpty()) {
        m_ctx.prompts.information(this, QStringLiteral("Export Completed"), message + extra);
        return;
    }
    m_ctx.prompts.information(this, QStringLiteral("Export Completed with Warnings"),
                              message + QStringLiteral("\n\nWarnings:\n") + warnings.join(QLatin1Char('\n')) + extra);
}

} // namespace larkspan
