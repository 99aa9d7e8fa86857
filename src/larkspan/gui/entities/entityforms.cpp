/*
 * Builds the constant tables that drive the entity dialogs: which fields a kind has, with their
 * labels, keys and widgets, plus window titles, sizes and question texts. The character form is
 * written out in full; the item, location and organisation forms start as a copy of it and replace
 * what differs. Lookups by kind read two function-local static hashes, filled on the first call
 * and not changed afterwards, so the references and pointers handed out stay valid for as long as
 * those statics live. Forms without a profile are not kept in a table but built anew, by value,
 * for each call.
 */
#include "gui/entities/entityforms.h"

#include <QHash>

namespace larkspan {

namespace {

// The base of the other three profiled forms: sibling() copies it, so a value changed here also
// reaches items, locations and organisations unless sibling() or the kind's own function sets it
// again. Heights that are not set here keep the defaults of ManagementForm, and hasProfile stays
// true.
ManagementForm characterForm() {
    ManagementForm f;
    f.kind = QStringLiteral("character");
    f.windowTitle = QStringLiteral("Manage Characters");
    f.listLabel = QStringLiteral("Characters");
    f.errorTitle = QStringLiteral("Characters");
    f.descriptionLabel = QStringLiteral("Description / Notes");
    f.minimumSize = {980, 620};
    f.initialSize = {1080, 720};
    f.splitterSizes = {300, 700};
    f.deleteTitle = QStringLiteral("Delete Character");
    f.deleteText = QStringLiteral("Delete selected character?");
    using W = FieldWidget;
    // Each entry reads label, key, widget, placeholder and, for combos, the options; the order of
    // entries is the order of the rows in the form. The key ties the form to stored data: the
    // management dialog looks up and writes the profile value under it, and detailForm() repeats
    // the same keys. Renaming a key here alone would leave values already stored under the old one
    // unshown.
    f.fields = {
        {QStringLiteral("Character Class"), QStringLiteral("characterClass"), W::Combo, QStringLiteral("Select class"),
         {QStringLiteral("person"), QStringLiteral("alien"), QStringLiteral("creature"), QStringLiteral("object-being"),
          QStringLiteral("cosmic/sentient environment"), QStringLiteral("other")}},
        {QStringLiteral("Age / Life-stage"), QStringLiteral("ageLifeStage"), W::Line,
         QStringLiteral("e.g. 34, adult, ageless")},
        {QStringLiteral("Pronouns"), QStringLiteral("pronouns"), W::Line, QStringLiteral("e.g. she/her, they/them")},
        {QStringLiteral("Role in Story"), QStringLiteral("storyRole"), W::Combo, QStringLiteral("Select role"),
         {QStringLiteral("protagonist"), QStringLiteral("antagonist"), QStringLiteral("deuteragonist"),
          QStringLiteral("supporting"), QStringLiteral("foil"), QStringLiteral("mentor"), QStringLiteral("other")}},
        {QStringLiteral("Key Relationships"), QStringLiteral("keyRelationships"), W::Text,
         QStringLiteral("Key relationships and dynamics")},
        {QStringLiteral("Affiliations"), QStringLiteral("affiliations"), W::Line,
         QStringLiteral("Groups, factions, allegiances")},
        {QStringLiteral("Manifested Form"), QStringLiteral("manifestedForm"), W::Line,
         QStringLiteral("Physical or manifested form")},
        {QStringLiteral("Core Motivation"), QStringLiteral("coreMotivation"), W::Text,
         QStringLiteral("Core motivation or objective")},
        {QStringLiteral("Primary Conflict"), QStringLiteral("primaryConflict"), W::Text,
         QStringLiteral("Primary conflict or obstacle")},
        {QStringLiteral("Traits / Voice"), QStringLiteral("traitsVoice"), W::Text,
         QStringLiteral("Distinctive traits and voice")},
        {QStringLiteral("Status"), QStringLiteral("status"), W::Combo, QStringLiteral("Select status"),
         {QStringLiteral("active"), QStringLiteral("missing"), QStringLiteral("transformed"), QStringLiteral("deceased"),
          QStringLiteral("unknown"), QStringLiteral("other")}},
    };
    return f;
}

// The three kinds told by their differences from the character form.
ManagementForm sibling(const QString &kind, const QString &plural, const QString &singular, QSize initial) {
    // The copy brings the character fields along, so each caller has to assign its own list to
    // f.fields; without that the new kind would ask for a character's class and pronouns.
    ManagementForm f = characterForm();
    f.kind = kind;
    f.windowTitle = QStringLiteral("Manage ") + plural;
    f.listLabel = plural;
    f.errorTitle = plural;
    f.minimumSize = {980, 580};
    f.initialSize = initial;
    f.splitterSizes = {280, 700};
    // Lower than the 180 that characters keep from the default of ManagementForm.
    f.signaturesMaxHeight = 160;
    f.deleteTitle = QStringLiteral("Delete ") + singular;
    // The title keeps the capital, the question does not: "Item" gives "Delete Item" above "Delete
    // selected item?".
    f.deleteText = QStringLiteral("Delete selected ") + singular.toLower() + QStringLiteral("?");
    return f;
}

// Takes sizes, texts and heights from sibling() and supplies the item fields; the description
// label stays the one of the character form.
ManagementForm itemForm() {
    ManagementForm f = sibling(QStringLiteral("item"), QStringLiteral("Items"), QStringLiteral("Item"), {1060, 720});
    using W = FieldWidget;
    // An assignment, not an append: it drops the character fields that came with the copy.
    f.fields = {
        {QStringLiteral("Category"), QStringLiteral("itemCategory"), W::Combo, QStringLiteral("Select category"),
         {QStringLiteral("weapon"), QStringLiteral("artifact"), QStringLiteral("document"), QStringLiteral("vehicle"),
          QStringLiteral("tool"), QStringLiteral("clothing"), QStringLiteral("creature-bound"), QStringLiteral("other")}},
        {QStringLiteral("Origin / Maker"), QStringLiteral("originMaker"), W::Line,
         QStringLiteral("Who or what created this item")},
        {QStringLiteral("Current Holder"), QStringLiteral("currentHolder"), W::Line,
         QStringLiteral("Who currently holds this item")},
        {QStringLiteral("Physical Description"), QStringLiteral("physicalDescription"), W::Text,
         QStringLiteral("Appearance, size, material")},
        {QStringLiteral("Properties / Abilities"), QStringLiteral("propertiesAbilities"), W::Text,
         QStringLiteral("Magical, mechanical or narrative significance")},
        {QStringLiteral("Status"), QStringLiteral("status"), W::Combo, QStringLiteral("Select status"),
         {QStringLiteral("intact"), QStringLiteral("damaged"), QStringLiteral("lost"), QStringLiteral("destroyed"),
          QStringLiteral("unknown")}},
    };
    return f;
}

// Built like the item form, with the same initial size of 1060 by 720; what differs is the kind,
// its titles and its fields.
ManagementForm locationForm() {
    ManagementForm f =
        sibling(QStringLiteral("location"), QStringLiteral("Locations"), QStringLiteral("Location"), {1060, 720});
    using W = FieldWidget;
    // Replaces the copied character fields. The key "status" occurs in all four kinds but with its
    // own options in each: "ruins" can be picked for a location and not for an item, so a status
    // has to be read together with its kind.
    f.fields = {
        {QStringLiteral("Location Type"), QStringLiteral("locationType"), W::Combo, QStringLiteral("Select type"),
         {QStringLiteral("city"), QStringLiteral("building"), QStringLiteral("room"), QStringLiteral("region"),
          QStringLiteral("world"), QStringLiteral("realm"), QStringLiteral("vehicle"), QStringLiteral("other")}},
        {QStringLiteral("Parent Location"), QStringLiteral("parentLocation"), W::Line,
         QStringLiteral("e.g. within the city of Valdris")},
        {QStringLiteral("Era / Time Period"), QStringLiteral("eraTimePeriod"), W::Line,
         QStringLiteral("e.g. Ancient, pre-war, current day")},
        {QStringLiteral("Atmosphere / Mood"), QStringLiteral("atmosphereMood"), W::Text,
         QStringLiteral("Sensory and emotional tone")},
        {QStringLiteral("Key Features"), QStringLiteral("keyFeatures"), W::Text,
         QStringLiteral("Landmarks and notable details")},
        {QStringLiteral("Status"), QStringLiteral("status"), W::Combo, QStringLiteral("Select status"),
         {QStringLiteral("active"), QStringLiteral("ruins"), QStringLiteral("abandoned"), QStringLiteral("destroyed"),
          QStringLiteral("mythical"), QStringLiteral("unknown")}},
        {QStringLiteral("Access"), QStringLiteral("access"), W::Combo, QStringLiteral("Select access level"),
         {QStringLiteral("public"), QStringLiteral("restricted"), QStringLiteral("hidden"), QStringLiteral("contested")}},
    };
    return f;
}

// Opens 40 pixels taller than items and locations, 760 against 720, and holds eight fields where
// they have six and seven.
ManagementForm organisationForm() {
    ManagementForm f = sibling(QStringLiteral("organisation"), QStringLiteral("Organisations"),
                               QStringLiteral("Organisation"), {1060, 760});
    // Has to follow sibling(), whose copy brings "Description / Notes" from the character form.
    f.descriptionLabel = QStringLiteral("Description");
    using W = FieldWidget;
    // Replaces the copied character fields, as in the other sibling kinds.
    f.fields = {
        {QStringLiteral("Type"), QStringLiteral("organisationType"), W::Combo, QStringLiteral("Select type"),
         {QStringLiteral("guild"), QStringLiteral("government"), QStringLiteral("religion"), QStringLiteral("military"),
          QStringLiteral("family/house"), QStringLiteral("company"), QStringLiteral("order"), QStringLiteral("cult"),
          QStringLiteral("other")}},
        {QStringLiteral("Leader / Figure"), QStringLiteral("leaderKeyFigure"), W::Line,
         QStringLiteral("Name or title of leader/key figure")},
        {QStringLiteral("Goals / Agenda"), QStringLiteral("goalsAgenda"), W::Text,
         QStringLiteral("What the organisation wants to achieve")},
        {QStringLiteral("Allegiances"), QStringLiteral("allegiances"), W::Line,
         QStringLiteral("Allied groups or factions")},
        {QStringLiteral("Rivals"), QStringLiteral("rivals"), W::Line, QStringLiteral("Opposing or rival groups")},
        {QStringLiteral("Territory / Base"), QStringLiteral("territoryBase"), W::Line,
         QStringLiteral("Where the organisation operates")},
        {QStringLiteral("Scale"), QStringLiteral("scale"), W::Combo, QStringLiteral("Select scale"),
         {QStringLiteral("cell"), QStringLiteral("small"), QStringLiteral("medium"), QStringLiteral("large"),
          QStringLiteral("global"), QStringLiteral("cosmic")}},
        {QStringLiteral("Status"), QStringLiteral("status"), W::Combo, QStringLiteral("Select status"),
         {QStringLiteral("active"), QStringLiteral("secret"), QStringLiteral("disbanded"), QStringLiteral("rising"),
          QStringLiteral("declining"), QStringLiteral("unknown")}},
    };
    return f;
}

// Turns two lists of label and key pairs into one field list. The multi-line flag comes from the
// list a pair stands in, so the single-line fields come before the multi-line ones in the result,
// and a long field cannot be placed between two short ones through this helper.
DetailForm detail(const QString &kind, const QString &title, QSize minimum,
                  const QList<std::pair<QString, QString>> &singleLine,
                  const QList<std::pair<QString, QString>> &multiLine) {
    // The field list starts empty; the two loops fill it in the order of the arguments.
    DetailForm f{kind, title, minimum, {}};
    for (const auto &[label, key] : singleLine)
        f.fields.append({label, key, false});
    for (const auto &[label, key] : multiLine)
        f.fields.append({label, key, true});
    return f;
}

} // namespace

// Finds the form in a table built once. An unknown kind does not fail: it gets a shared default
// form with empty texts, an empty kind and no fields, so a caller who may hold such a kind can
// test the returned kind for being empty.
const ManagementForm &managementForm(const QString &kind) {
    // The initialiser runs on the first call, and the language makes concurrent first calls wait
    // for it. The hash key repeats the kind stored inside each form; the two have to agree, since
    // the dialog goes by the form's own kind.
    static const QHash<QString, ManagementForm> forms = {{QStringLiteral("character"), characterForm()},
                                                          {QStringLiteral("item"), itemForm()},
                                                          {QStringLiteral("location"), locationForm()},
                                                          {QStringLiteral("organisation"), organisationForm()}};
    static const ManagementForm none;
    // constFind() neither inserts nor detaches, so looking up an unknown kind leaves the table as
    // it is and earlier references stay good.
    const auto found = forms.constFind(kind);
    return found == forms.constEnd() ? none : *found;
}

// Returned by value because the title comes from the caller, so there is no fixed table entry to
// refer to. The kind is taken as given and not checked against the four profiled ones.
ManagementForm simpleManagementForm(const QString &kind, const QString &dialogTitle) {
    ManagementForm f;
    f.kind = kind;
    f.windowTitle = dialogTitle;
    // remove() changes the string it is called on, hence the copy. "Manage Creatures" becomes the
    // list label "Creatures"; a title without "Manage " is used unchanged. Error boxes keep the
    // whole title.
    f.listLabel = QString(dialogTitle).remove(QStringLiteral("Manage "));
    f.errorTitle = dialogTitle;
    f.descriptionLabel = QStringLiteral("Description / Notes");
    f.minimumSize = {780, 480};
    f.initialSize = {860, 560};
    f.splitterSizes = {280, 580};
    f.descriptionMinHeight = 120;
    // This is 16777215, the value of Qt's QWIDGETSIZE_MAX, which a widget has as its maximum
    // height when none is set. The dialog can therefore call setMaximumHeight() for every form
    // without a special case.
    f.descriptionMaxHeight = (1 << 24) - 1; // no maximum
    f.variablesMinHeight = 120;
    f.variablesMaxHeight = 200;
    // The matching minimum is not set and stays at the default of 100, so the signature table
    // ranges from 100 to 160 pixels.
    f.signaturesMaxHeight = 160;
    f.deleteTitle = QStringLiteral("Delete");
    f.deleteText = QStringLiteral("Delete selected entry?");
    // Besides the layout this steers the service calls of the management dialog: with false it
    // uses the generic entity calls, which take the kind as an argument where one is needed. The
    // field list stays empty, so the profile it collects is empty too.
    f.hasProfile = false;
    return f;
}

// Returns a pointer into a static table: the caller must not delete it, has to test it for null,
// and may keep it while the program runs its normal course.
const DetailForm *detailForm(const QString &kind) {
    // For each kind the keys are the same set as in its management form, only grouped and labelled
    // differently, and the fields edited there in a text box are the multi-line ones here. A field
    // added to one table needs its entry in the other, or it can be edited but not seen in the
    // detail dialog, or the reverse.
    static const QHash<QString, DetailForm> forms = {
        {QStringLiteral("character"),
         detail(QStringLiteral("character"), QStringLiteral("Character Detail"), {420, 480},
                {{QStringLiteral("Character class"), QStringLiteral("characterClass")},
                 {QStringLiteral("Age / life stage"), QStringLiteral("ageLifeStage")},
                 {QStringLiteral("Pronouns"), QStringLiteral("pronouns")},
                 {QStringLiteral("Story role"), QStringLiteral("storyRole")},
                 {QStringLiteral("Status"), QStringLiteral("status")},
                 {QStringLiteral("Affiliations"), QStringLiteral("affiliations")},
                 {QStringLiteral("Manifested form"), QStringLiteral("manifestedForm")}},
                {{QStringLiteral("Key relationships"), QStringLiteral("keyRelationships")},
                 {QStringLiteral("Core motivation"), QStringLiteral("coreMotivation")},
                 {QStringLiteral("Primary conflict"), QStringLiteral("primaryConflict")},
                 {QStringLiteral("Traits / voice"), QStringLiteral("traitsVoice")}})},
        {QStringLiteral("location"),
         detail(QStringLiteral("location"), QStringLiteral("Location Detail"), {420, 440},
                {{QStringLiteral("Location type"), QStringLiteral("locationType")},
                 {QStringLiteral("Parent location"), QStringLiteral("parentLocation")},
                 {QStringLiteral("Era / time period"), QStringLiteral("eraTimePeriod")},
                 {QStringLiteral("Status"), QStringLiteral("status")},
                 {QStringLiteral("Access"), QStringLiteral("access")}},
                {{QStringLiteral("Atmosphere / mood"), QStringLiteral("atmosphereMood")},
                 {QStringLiteral("Key features"), QStringLiteral("keyFeatures")}})},
        {QStringLiteral("item"),
         detail(QStringLiteral("item"), QStringLiteral("Item Detail"), {420, 440},
                {{QStringLiteral("Category"), QStringLiteral("itemCategory")},
                 {QStringLiteral("Origin / maker"), QStringLiteral("originMaker")},
                 {QStringLiteral("Current holder"), QStringLiteral("currentHolder")},
                 {QStringLiteral("Status"), QStringLiteral("status")}},
                {{QStringLiteral("Physical description"), QStringLiteral("physicalDescription")},
                 {QStringLiteral("Properties / abilities"), QStringLiteral("propertiesAbilities")}})},
        {QStringLiteral("organisation"),
         detail(QStringLiteral("organisation"), QStringLiteral("Organisation Detail"), {420, 460},
                {{QStringLiteral("Type"), QStringLiteral("organisationType")},
                 {QStringLiteral("Leader / figure"), QStringLiteral("leaderKeyFigure")},
                 {QStringLiteral("Scale"), QStringLiteral("scale")},
                 {QStringLiteral("Status"), QStringLiteral("status")},
                 {QStringLiteral("Allegiances"), QStringLiteral("allegiances")},
                 {QStringLiteral("Rivals"), QStringLiteral("rivals")},
                 {QStringLiteral("Territory / base"), QStringLiteral("territoryBase")}},
                {{QStringLiteral("Goals / agenda"), QStringLiteral("goalsAgenda")}})},
    };
    const auto found = forms.constFind(kind);
    // Takes the address of the value inside the hash, not of a copy. The address holds because the
    // hash is const and so never grows or detaches.
    return found == forms.constEnd() ? nullptr : &*found;
}

} // namespace larkspan
