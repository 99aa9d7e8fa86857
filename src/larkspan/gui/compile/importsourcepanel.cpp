/*
 * Builds the import page and keeps a parsed copy of the chosen source in step with its fields. A
 * change of the path or of a heading level runs refreshPreview, which drops the old parse, calls
 * the reader's file or folder function with the current heading map, and shows the result as a
 * tree and a one-line summary. Empty title and author fields are then filled from what the source
 * says of itself or, for the title, from its name. isReadyToImport rests on that stored parse and
 * on the title, and readinessChanged tells listeners to ask it again.
 */
#include "gui/compile/importsourcepanel.h"

#include "gui/common/userprompts.h"
#include "gui/common/wheelguard.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// The words stored as item data in the level boxes and passed to the reader in the heading map.
// Other code relies on the order: box i starts at index i, and setFolderMode picks index 3 for
// ignore and 0 for chapter, so a new word in front would shift those choices.
const QStringList &roleWords() {
    static const QStringList words = {QStringLiteral("chapter"), QStringLiteral("scene"), QStringLiteral("section"),
                                      QStringLiteral("ignore")};
    return words;
}

// Runs parallel to roleWords: entry r here is the text shown for word r there. The loop that fills
// the boxes counts by roleWords, so a shorter label list would be read past its end.
const QStringList &roleLabels() {
    static const QStringList labels = {QStringLiteral("Chapter"), QStringLiteral("Scene"), QStringLiteral("Section"),
                                       QStringLiteral("Ignore")};
    return labels;
}

// Only exactly 1 takes the singular, so 0 reads as plural. The plural is passed in whole because
// "entity" does not become "entities" by adding an s.
QString counted(int n, const QString &word, const QString &plural) {
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? word : plural);
}

QString failureText(const std::exception &error) { return errorText(error); }

// Every run of letters starts upper case and goes on lower case.
QString titleCased(const QString &text) {
    QString out;
    out.reserve(text.size());
    bool inWord = false;
    for (QChar c : text) {
        // A character that is not a letter passes unchanged and ends the run, so the next letter
        // is upper case again: "draft.v2" gives "Draft.V2".
        out += c.isLetter() ? (inWord ? c.toLower() : c.toUpper()) : c;
        inWord = c.isLetter();
    }
    return out;
}

} // namespace

// The prompts object is kept by reference and must outlive the panel. The reader's functions may
// be empty; refreshPreview tests each one before calling it.
ImportSourcePanel::ImportSourcePanel(Kind kind, Reader reader, UserPrompts &prompts, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_reader(std::move(reader)), m_prompts(prompts) {
    const bool markdown = kind == Kind::Markdown;
    setObjectName(markdown ? QStringLiteral("markdownImportPanel") : QStringLiteral("docxImportPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);

    if (markdown) {
        auto *source = new QGroupBox(QStringLiteral("Source"), this);
        auto *sourceLayout = new QHBoxLayout(source);
        m_fileRadio = new QRadioButton(QStringLiteral("Single file (.md)"), source);
        m_fileRadio->setObjectName(QStringLiteral("importFileRadio"));
        m_folderRadio = new QRadioButton(QStringLiteral("Folder (one file per chapter)"), source);
        m_folderRadio->setObjectName(QStringLiteral("importFolderRadio"));
        auto *group = new QButtonGroup(source);
        group->addButton(m_fileRadio);
        group->addButton(m_folderRadio);
        m_fileRadio->setChecked(true);
        sourceLayout->addWidget(m_fileRadio);
        sourceLayout->addWidget(m_folderRadio);
        sourceLayout->addStretch();
        layout->addWidget(source);
        // The group is exclusive, so the folder button's signal alone covers both directions: true
        // when the folder is picked, false when the single file is.
        connect(m_folderRadio, &QRadioButton::toggled, this, &ImportSourcePanel::setFolderMode);
    }

    auto *pathRow = new QHBoxLayout;
    m_pathLabel = new QLabel(QStringLiteral("File:"), this);
    if (markdown)
        m_pathLabel->setFixedWidth(40);
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("importPathEdit"));
    m_path->setPlaceholderText(markdown ? QStringLiteral("Select a Markdown file\u2026")
                                        : QStringLiteral("Select a Word document (.docx)\u2026"));
    m_browse = new QPushButton(QStringLiteral("Browse\u2026"), this);
    m_browse->setObjectName(QStringLiteral("importBrowseButton"));
    pathRow->addWidget(m_pathLabel);
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(m_browse);
    layout->addLayout(pathRow);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    auto *left = new QWidget(splitter);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto *mapping = new QGroupBox(QStringLiteral("Heading Level Mapping"), left);
    auto *mappingForm = new QFormLayout(mapping);
    static const QStringList hashes = {QStringLiteral("#"), QStringLiteral("##"), QStringLiteral("###")};
    for (int i = 0; i < 3; ++i) {
        auto *combo = new QComboBox(mapping);
        combo->setObjectName(QStringLiteral("importLevel%1Combo").arg(i + 1));
        for (int r = 0; r < roleWords().size(); ++r)
            combo->addItem(roleLabels().at(r), roleWords().at(r));
        // Levels 1, 2 and 3 start as Chapter, Scene and Section. The index is set before the
        // connection below, because refreshPreview would otherwise run while m_tree and m_summary
        // are still null.
        combo->setCurrentIndex(i);
        m_levels[i] = combo;
        mappingForm->addRow(markdown ? QStringLiteral("Level %1  (%2)").arg(i + 1).arg(hashes.at(i))
                                     : QStringLiteral("Heading %1").arg(i + 1),
                            combo);
        connect(combo, &QComboBox::currentIndexChanged, this, &ImportSourcePanel::refreshPreview);
    }
    if (!markdown)
        WheelGuard::install(mapping);
    leftLayout->addWidget(mapping);
    auto *details = new QGroupBox(QStringLiteral("Manuscript Details"), left);
    auto *detailsForm = new QFormLayout(details);
    m_title = new QLineEdit(details);
    m_title->setObjectName(QStringLiteral("importTitleEdit"));
    m_title->setPlaceholderText(QStringLiteral("Required"));
    m_author = new QLineEdit(details);
    m_author->setObjectName(QStringLiteral("importAuthorEdit"));
    m_author->setPlaceholderText(QStringLiteral("Optional"));
    detailsForm->addRow(QStringLiteral("Title:"), m_title);
    detailsForm->addRow(QStringLiteral("Author:"), m_author);
    leftLayout->addWidget(details);
    leftLayout->addStretch();

    auto *right = new QWidget(splitter);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto *previewLabel = new QLabel(QStringLiteral("Structure Preview"), right);
    QFont bold = previewLabel->font();
    bold.setBold(true);
    previewLabel->setFont(bold);
    m_tree = new QTreeWidget(right);
    m_tree->setObjectName(QStringLiteral("importPreviewTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setIndentation(16);
    m_summary = new QLabel(right);
    m_summary->setObjectName(QStringLiteral("importSummaryLabel"));
    // The label also shows parse errors and text taken from the source, so anything in them that
    // looks like markup must appear as typed.
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    m_summary->setWordWrap(true);
    rightLayout->addWidget(previewLabel);
    rightLayout->addWidget(m_tree, 1);
    rightLayout->addWidget(m_summary);
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setSizes({280, 460});
    layout->addWidget(splitter, 1);

    connect(m_browse, &QPushButton::clicked, this, &ImportSourcePanel::browse);
    connect(m_path, &QLineEdit::textChanged, this, &ImportSourcePanel::refreshPreview);
    // The title decides readiness but not the parse, so typing it does not read the source again.
    // The author affects neither and has no connection.
    connect(m_title, &QLineEdit::textChanged, this, &ImportSourcePanel::readinessChanged);
}

QString ImportSourcePanel::manuscriptTitle() const { return m_title->text().trimmed(); }
QString ImportSourcePanel::author() const { return m_author->text().trimmed(); }
// The radio buttons are built for Markdown only. On the Word page the pointer stays null and the
// answer is false, so a single file is expected there.
bool ImportSourcePanel::folderMode() const { return m_folderRadio && m_folderRadio->isChecked(); }
void ImportSourcePanel::focusTitle() { m_title->setFocus(); }

// Needs a successful parse with at least one chapter and a title that is more than spaces. A
// source whose parse holds only preamble text still gets a preview but is not ready.
bool ImportSourcePanel::isReadyToImport() const {
    return m_parsed && !m_parsed->chapters.isEmpty() && !manuscriptTitle().isEmpty();
}

// Keys are heading levels 1 to 3, and a level set to Ignore is left out rather than mapped to a
// word. Chapter, Scene, Ignore gives {1: chapter, 2: scene}. Two levels may carry the same role,
// as nothing here forbids it.
HeadingMap ImportSourcePanel::headingMap() const {
    HeadingMap map;
    for (int i = 0; i < 3; ++i) {
        const QString role = m_levels[i]->currentData().toString();
        if (role != QLatin1String("ignore"))
            map.insert(i + 1, role);
    }
    return map;
}

// Switching the mode discards the path and the parse, since a file path means nothing in folder
// mode and the reverse. The title and author stay as they are.
void ImportSourcePanel::setFolderMode(bool folder) {
    m_pathLabel->setText(folder ? QStringLiteral("Folder:") : QStringLiteral("File:"));
    m_path->setPlaceholderText(folder ? QStringLiteral("Select a folder of Markdown files\u2026")
                                      : QStringLiteral("Select a Markdown file\u2026"));
    {
        // In folder mode level 1 is fixed to Ignore and locked; going back to a file sets it to
        // Chapter again, whatever it was before, while levels 2 and 3 keep their choice. The
        // signal is held back because refreshPreview would otherwise run on the old path in the
        // new mode.
        const QSignalBlocker blocker(m_levels[0]);
        m_levels[0]->setCurrentIndex(folder ? 3 : 0);
        m_levels[0]->setEnabled(!folder);
    }
    // Holds to the end of the method, so clearing the path does not start refreshPreview. The
    // steps below do its clearing by hand, and listeners hear of it once.
    const QSignalBlocker pathBlocker(m_path);
    m_path->clear();
    m_tree->clear();
    m_summary->clear();
    m_parsed.reset();
    emit readinessChanged();
}

void ImportSourcePanel::browse() {
    QString chosen;
    if (m_kind == Kind::Docx)
        chosen = m_prompts.getOpenFileName(this, QStringLiteral("Select Word Document"), QString(),
                                           QStringLiteral("Word documents (*.docx)"));
    else if (folderMode())
        chosen = m_prompts.getExistingDirectory(this, QStringLiteral("Select Markdown Folder"), QString());
    else
        chosen = m_prompts.getOpenFileName(this, QStringLiteral("Select Markdown File"), QString(),
                                           QStringLiteral("Markdown files (*.md *.markdown)"));
    // An empty answer leaves the current path and preview alone. Otherwise setting the text starts
    // the parse through textChanged, just as typing does.
    if (!chosen.isEmpty())
        m_path->setText(chosen);
}

// Clears everything before looking at the path, so each early return below leaves an empty preview
// and a panel that is not ready. The first signal has already announced that state by then.
void ImportSourcePanel::refreshPreview() {
    m_tree->clear();
    m_summary->clear();
    m_parsed.reset();
    emit readinessChanged();

    const QString path = m_path->text().trimmed();
    // The path is tested on every keystroke, so a half-typed one is normal and brings no message.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    const bool folder = folderMode();
    // The kind of path must fit the mode: a folder typed in while a single file is expected, or a
    // file in folder mode, shows nothing.
    if (folder != QFileInfo(path).isDir())
        return;
    try {
        const auto &parse = folder ? m_reader.parseFolder : m_reader.parseFile;
        // Calling an empty std::function would throw and be shown as a parse error; this leaves
        // the preview blank instead.
        if (!parse)
            return;
        // The assignment happens only once the function has returned, so a parse that throws
        // leaves m_parsed empty after the reset above.
        m_parsed = parse(path, headingMap());
    } catch (const std::exception &error) {
        m_summary->setText(QStringLiteral("Parse error: ") + failureText(error));
        return;
    }
    populatePreview();

    // The properties are read only when a field is still empty, and each is filled only if it is,
    // so text already there is not overwritten. A failure here does not undo the parse, which is
    // already stored and shown.
    if (m_reader.properties && (m_title->text().isEmpty() || m_author->text().isEmpty())) {
        try {
            const DocumentProperties properties = m_reader.properties(path);
            if (m_title->text().isEmpty() && !properties.title.isEmpty())
                m_title->setText(properties.title);
            if (m_author->text().isEmpty() && !properties.author.isEmpty())
                m_author->setText(properties.author);
        } catch (const std::exception &error) {
            ignoreError(error, "the document's own properties only save typing");
        }
    }
    // What the document says of itself (front matter, a title paragraph)
    // comes before a title made from the file's name.
    if (m_title->text().isEmpty() && !m_parsed->documentTitle.isEmpty())
        m_title->setText(m_parsed->documentTitle);
    if (m_author->text().isEmpty() && !m_parsed->documentAuthor.isEmpty())
        m_author->setText(m_parsed->documentAuthor);
    // The last resort applies to the title alone; the author may stay empty. With no title in the
    // properties or the text, "my_novel.docx" gives "My Novel".
    if (m_title->text().isEmpty())
        m_title->setText(titleFromPath(path, folder));
    // Needed even though filling the title signals by itself: when the title was already there,
    // this is the only signal after the parse that the panel may now be ready.
    emit readinessChanged();
}

// Call only while m_parsed holds a value, as it is dereferenced unchecked. The tree must be empty,
// because items are added to what is there. Each item is owned by its parent, so clearing the tree
// frees them all.
void ImportSourcePanel::populatePreview() {
    const ParsedManuscript &parsed = *m_parsed;
    if (!parsed.preamble.isEmpty()) {
        auto *item = new QTreeWidgetItem(m_tree, {QStringLiteral("(Preamble text)")});
        item->setForeground(0, m_tree->palette().color(QPalette::Text).lighter(150));
    }
    // Text that stood above the first heading of its level becomes a node of
    // its own; the preview says so, so the author sees where it goes.
    const auto label = [](const QString &title, bool leading, const QString &untitled, const QString &lead) {
        // The leading flag is tested first and wins over the title; an empty title matters only
        // for nodes that had a heading.
        return leading ? lead : title.isEmpty() ? untitled : title;
    };
    for (const ParsedChapter &chapter : parsed.chapters) {
        auto *chapterItem = new QTreeWidgetItem(
            m_tree, {label(chapter.title, chapter.leadingText, QStringLiteral("(Untitled chapter)"),
                           QStringLiteral("(Text before the first chapter, as a chapter of its own)"))});
        for (const ParsedScene &scene : chapter.scenes) {
            auto *sceneItem = new QTreeWidgetItem(
                chapterItem, {label(scene.title, scene.leadingText, QStringLiteral("(Untitled scene)"),
                                    QStringLiteral("(Text before the first scene, as a scene of its own)"))});
            for (const ParsedSection &section : scene.sections)
                new QTreeWidgetItem(sceneItem,
                                    {label(section.title, section.leadingText, QStringLiteral("(Untitled section)"),
                                           QStringLiteral("(Text before the first section, as a section of its own)"))});
            sceneItem->setExpanded(true);
        }
        chapterItem->setExpanded(true);
    }
    m_summary->setText(summaryText(parsed));
}

// Builds the line from the parse alone, without the panel's state. Counts of zero are left out: 1
// chapter, 2 scenes and no sections give "1 chapter  ·  2 scenes".
QString ImportSourcePanel::summaryText(const ParsedManuscript &parsed) {
    const NodeCounts counts = parsed.nodeCounts();
    QStringList parts;
    if (counts.chapters)
        parts << counted(counts.chapters, QStringLiteral("chapter"), QStringLiteral("chapters"));
    if (counts.scenes)
        parts << counted(counts.scenes, QStringLiteral("scene"), QStringLiteral("scenes"));
    if (counts.sections)
        parts << counted(counts.sections, QStringLiteral("section"), QStringLiteral("sections"));
    const QString separator = QStringLiteral("  \u00b7  ");
    // The later parts are appended even when no structure was found, so this text can be followed
    // by an archive note or a warning.
    QString text = parts.isEmpty() ? QStringLiteral("No structure detected") : parts.join(separator);
    const int metaNodes = parsed.metadataNodeCount();
    const int entities = parsed.entityCount();
    // One of the two counts is enough for the note, and only those above zero are named: 4 and 1
    // give "round-trip archive (4 node metadata blocks, 1 entity)".
    if (metaNodes || entities) {
        QStringList archive;
        if (metaNodes)
            archive << counted(metaNodes, QStringLiteral("node metadata block"), QStringLiteral("node metadata blocks"));
        if (entities)
            archive << counted(entities, QStringLiteral("entity"), QStringLiteral("entities"));
        text += separator + QStringLiteral("round-trip archive (") + archive.join(QStringLiteral(", ")) +
                QLatin1Char(')');
    }
    if (!parsed.notImported.isEmpty())
        text += separator + QStringLiteral("not imported: ") + parsed.notImported.join(QStringLiteral(", "));
    // Written out twice instead of using counted, because the verbs change with the number as well
    // as the noun.
    if (parsed.replacedCharacters == 1)
        text += separator + QStringLiteral("1 character that was not UTF-8 was replaced by \u201c\ufffd\u201d");
    else if (parsed.replacedCharacters > 1)
        text += separator + QStringLiteral("%1 characters that were not UTF-8 were replaced by \u201c\ufffd\u201d")
                                .arg(parsed.replacedCharacters);
    return text;
}

QString ImportSourcePanel::titleFromPath(const QString &path, bool folder) {
    // cleanPath removes a trailing slash and resolves "..", so "/books/old/../my_novel/" yields
    // "my_novel". For a file only the last suffix goes: "part.one.md" keeps "part.one".
    QString name = folder ? QDir(QDir::cleanPath(path)).dirName() : QFileInfo(path).completeBaseName();
    name.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
    return titleCased(name);
}

} // namespace larkspan
