/*
 * Builds a modal form for a new manuscript and hands its entries back as plain values. The
 * constructor lays out labelled fields in titled groups inside one scrolling column and assigns
 * each field to a public member. Create leads to a check of the title, and only a title with
 * visible text lets the dialog finish as accepted. The caller then reads the title and author as a
 * pair and the metadata as an ordered JSON object, both taken straight from the live widgets, so
 * the dialog must still exist at that point.
 */
#include "gui/settings/newmanuscriptdialog.h"

#include "gui/common/userprompts.h"
#include "gui/common/wheelguard.h"
#include "utils/textrules.h"

#include <QComboBox>
#include <QDate>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// Outer whitespace is dropped and the rest becomes UTF-8, so a field holding only spaces yields an
// empty string.
std::string text(const QLineEdit *edit) { return stripSpace(edit->text()).toStdString(); }
std::string plain(const QTextEdit *edit) { return stripSpace(edit->toPlainText()).toStdString(); }

// Labels stand above their fields inside each group.
class FieldGroup {
public:
    // The box has no parent until the column's layout takes it in. The group object itself holds
    // bare pointers and owns nothing, so it can go out of scope in the constructor while its
    // widgets live on.
    FieldGroup(const QString &title, QVBoxLayout *into) : m_box(new QGroupBox(title)) {
        m_layout = new QVBoxLayout(m_box);
        into->addWidget(m_box);
    }
    // Returns the pointer it was given with its concrete type, so a field can be created, placed
    // and stored in its member in one expression. Adding it to the layout also makes the box its
    // parent, which is why the helpers below create parentless widgets.
    template <typename Field> Field *add(const QString &label, Field *field) {
        auto *caption = new QLabel(label, m_box);
        caption->setBuddy(field);
        m_layout->addWidget(caption);
        m_layout->addWidget(field);
        return field;
    }

private:
    QGroupBox *m_box;
    QVBoxLayout *m_layout;
};

// The range has to come before the value. A new spin box allows 0 to 99, so a year such as 2026
// set first would be clamped to 99 and then raised to 1900 by the range.
QSpinBox *spin(int minimum, int maximum, int step, int value) {
    auto *box = new QSpinBox;
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    box->setValue(value);
    return box;
}

QLineEdit *line(const QString &placeholder = {}) {
    auto *edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    return edit;
}

QTextEdit *notes() {
    auto *edit = new QTextEdit;
    edit->setMaximumHeight(60);
    return edit;
}

} // namespace

// Lists the keys in the same order in which getMetadata writes them; a key added or renamed here
// needs the same change there. The list is built on the first call and the reference stays valid
// afterwards.
const QStringList &NewManuscriptDialog::metadataKeys() {
    static const QStringList keys{
        QStringLiteral("author"),           QStringLiteral("genre"),
        QStringLiteral("target_word_count"), QStringLiteral("premise"),
        QStringLiteral("author_notes"),     QStringLiteral("copyright_region"),
        QStringLiteral("copyright_work_type"), QStringLiteral("copyright_year"),
        QStringLiteral("first_published_year"), QStringLiteral("printing_date"),
        QStringLiteral("co_author_name"),   QStringLiteral("isbn_13"),
        QStringLiteral("publishing_imprint"), QStringLiteral("publishing_city"),
        QStringLiteral("cover_designer"),   QStringLiteral("interior_formatter"),
        QStringLiteral("editor_name"),      QStringLiteral("website_url"),
        QStringLiteral("contact_email"),    QStringLiteral("lccn")};
    return keys;
}

// The prompts object is kept by reference and must outlive the dialog.
NewManuscriptDialog::NewManuscriptDialog(UserPrompts &prompts, QWidget *parent) : QDialog(parent), m_prompts(prompts) {
    setWindowTitle(QStringLiteral("New Manuscript"));
    setModal(true);
    // Room for the first group and its fields without scrolling sideways.
    resize(520, 640);
    // Read once, so both year fields start from the same value.
    const int year = QDate::currentDate().year();

    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The fields follow the dialog's width; only the column scrolls.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *groups = new QVBoxLayout(content);
    groups->setSpacing(10);

    FieldGroup basic(QStringLiteral("Basic Information"), groups);
    titleEdit = basic.add(QStringLiteral("Working Title *"), line());
    authorEdit = basic.add(QStringLiteral("Author"), line());
    genreEdit = basic.add(QStringLiteral("Genre"), line());
    // Zero is both the minimum and the starting value, so an untouched target is returned as 0.
    targetWordCountSpin = basic.add(QStringLiteral("Target Word Count"), spin(0, 9999999, 1000, 0));
    premiseEdit = basic.add(QStringLiteral("Premise"), notes());
    authorNotesEdit = basic.add(QStringLiteral("Author Notes"), notes());

    FieldGroup copyright(QStringLiteral("Copyright Information"), groups);
    copyrightRegionCombo = copyright.add(QStringLiteral("Copyright Region"), new QComboBox);
    // The visible text is itself the stored value, so rewording an item changes what getMetadata
    // returns. UK comes first and is therefore preselected.
    copyrightRegionCombo->addItems({QStringLiteral("UK"), QStringLiteral("USA")});
    copyrightWorkTypeCombo = copyright.add(QStringLiteral("Copyright Work Type"), new QComboBox);
    // Here the label and the stored value are separate: choosing "Non-Fiction" returns
    // "non_fiction", so labels can be reworded without changing the data.
    copyrightWorkTypeCombo->addItem(QStringLiteral("Fiction"), QStringLiteral("fiction"));
    copyrightWorkTypeCombo->addItem(QStringLiteral("Non-Fiction"), QStringLiteral("non_fiction"));
    copyrightWorkTypeCombo->addItem(QStringLiteral("Co-Authored"), QStringLiteral("co_authored"));
    copyrightYearSpin = copyright.add(QStringLiteral("Copyright Year"), spin(1900, 3000, 1, year));
    firstPublishedYearSpin = copyright.add(QStringLiteral("First Published Year"), spin(1900, 3000, 1, year));
    // Free text that is never parsed as a date. The placeholder is only a hint and is not returned
    // when the field is left empty.
    printingDateEdit = copyright.add(QStringLiteral("Printing Date"), line(QStringLiteral("e.g. 18 April 2026")));
    coAuthorNameEdit = copyright.add(QStringLiteral("Co-Author Name"), line());

    FieldGroup publication(QStringLiteral("Publication Details"), groups);
    isbnEdit = publication.add(QStringLiteral("ISBN-13"), line(QStringLiteral("978-0-000000-0")));
    imprintEdit = publication.add(QStringLiteral("Publishing Imprint"), line());
    cityEdit = publication.add(QStringLiteral("Publishing City"), line());
    lccnEdit = publication.add(QStringLiteral("Library of Congress Control Number (USA)"), line());

    FieldGroup credits(QStringLiteral("Credits"), groups);
    coverDesignerEdit = credits.add(QStringLiteral("Cover Designer"), line());
    interiorFormatterEdit = credits.add(QStringLiteral("Interior Formatter"), line());
    editorNameEdit = credits.add(QStringLiteral("Editor"), line());

    FieldGroup contact(QStringLiteral("Contact Information"), groups);
    websiteEdit = contact.add(QStringLiteral("Website URL"), line());
    contactEmailEdit = contact.add(QStringLiteral("Contact Email"), line());
    // Takes up spare height, so the groups stay together at the top of a tall window.
    groups->addStretch();

    scroll->setWidget(content);
    outer->addWidget(scroll);
    // Scrolling the form past a combo or spin box must not change it.
    WheelGuard::install(content);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    createButton = new QPushButton(QStringLiteral("Create"), this);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(createButton);
    buttons->addWidget(cancelButton);
    outer->addLayout(buttons);

    // Create goes through the title check rather than directly to accept; Cancel closes without
    // checking anything.
    connect(createButton, &QPushButton::clicked, this, &NewManuscriptDialog::onCreate);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// The title is the only field checked. A title of three spaces strips to nothing, so the warning
// appears and the early return leaves the dialog open with every entry intact.
void NewManuscriptDialog::onCreate() {
    if (stripSpace(titleEdit->text()).isEmpty()) {
        m_prompts.warning(this, QStringLiteral("Validation Error"), QStringLiteral("Working Title is required."));
        return;
    }
    accept();
}

// Strips again because onCreate only tests the stripped title and does not write it back to the
// field.
std::pair<QString, QString> NewManuscriptDialog::getValues() const {
    return {stripSpace(titleEdit->text()), stripSpace(authorEdit->text())};
}

// Every key is present even when its field is blank, in which case the value is an empty string.
// The assignment order fixes the key order.
OrderedJson NewManuscriptDialog::getMetadata() const {
    OrderedJson values = OrderedJson::object();
    values["author"] = text(authorEdit);
    values["genre"] = text(genreEdit);
    values["target_word_count"] = targetWordCountSpin->value();
    values["premise"] = plain(premiseEdit);
    values["author_notes"] = plain(authorNotesEdit);
    values["copyright_region"] = copyrightRegionCombo->currentText().toStdString();
    values["copyright_work_type"] = copyrightWorkTypeCombo->currentData().toString().toStdString();
    values["copyright_year"] = copyrightYearSpin->value();
    values["first_published_year"] = firstPublishedYearSpin->value();
    values["printing_date"] = text(printingDateEdit);
    values["co_author_name"] = text(coAuthorNameEdit);
    values["isbn_13"] = text(isbnEdit);
    values["publishing_imprint"] = text(imprintEdit);
    values["publishing_city"] = text(cityEdit);
    values["cover_designer"] = text(coverDesignerEdit);
    values["interior_formatter"] = text(interiorFormatterEdit);
    values["editor_name"] = text(editorNameEdit);
    values["website_url"] = text(websiteEdit);
    values["contact_email"] = text(contactEmailEdit);
    values["lccn"] = text(lccnEdit);
    return values;
}

} // namespace larkspan
