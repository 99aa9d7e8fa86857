// Feeds arbitrary bytes to the CSL style and locale reader and, when they
// make a style, renders a few citations and the reference list through it:
// the reader must refuse what it cannot take with an InvalidValue, never
// crash, loop or recurse without end.
#include "csl/cslengine.h"
#include "csl/csllocale.h"
#include "csl/cslnode.h"
#include "csl/cslstyle.h"
#include "utils/errors.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

QList<QJsonObject> sampleItems() {
    QJsonObject book{{"id", "a"}, {"type", "book"}, {"title", "The Art of Things"}, {"publisher", "Beacon"},
                     {"author", QJsonArray{QJsonObject{{"family", "Smith"}, {"given", "John"}}}},
                     {"issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{2020, 5, 1}}}}}};
    QJsonObject article{{"id", "b"}, {"type", "article-journal"}, {"title", "On <i>Examples</i>"},
                        {"container-title", "Journal"}, {"page", "45-67"}, {"volume", "12"},
                        {"author", QJsonArray{QJsonObject{{"family", "Smith"}, {"given", "Jane"}},
                                              QJsonObject{{"literal", "Club 1900"}}}},
                        {"issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{2020}}}}}};
    QJsonObject chapter{{"id", "c"}, {"type", "chapter"}, {"title", "A Chapter"},
                        {"editor", QJsonArray{QJsonObject{{"family", "Major"}, {"given", "M."}}}},
                        {"issued", QJsonObject{{"raw", "2018/2019"}}}};
    return {book, article, chapter};
}

larkspan::CslCite cite(const char *id, const char *locator, const char *label) {
    larkspan::CslCite c;
    c.id = QString::fromLatin1(id);
    c.locator = QString::fromLatin1(locator);
    c.label = QString::fromLatin1(label);
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        larkspan::CslStyle::checkInstallable(bytes, QStringLiteral("the input"));
    } catch (const larkspan::InvalidValue &) {
        // Refused with a sentence: what the author would read.
    }
    // The same bytes as a locale file, merged over the shipped en-US.
    try {
        const larkspan::CslNodePtr root = larkspan::parseCslXml(bytes, QStringLiteral("the input"));
        if (root->name == QLatin1String("locale")) {
            const larkspan::CslLocale locale =
                larkspan::CslLocale::load(QStringLiteral("en-US"), {root.get()}, larkspan::CslLocale::defaultLocaleDir());
            (void)locale.term(QStringLiteral("page"), QStringLiteral("short"), true);
            (void)locale.ordinal(21, QString());
            (void)locale.longOrdinal(3, QStringLiteral("feminine"));
        }
    } catch (const larkspan::InvalidValue &) {
    }
    try {
        larkspan::CslEngine engine(bytes, QStringLiteral("en-GB"));
        engine.setItems(sampleItems());
        const int first = engine.addCitation({cite("a", "12-15", "page")}, 1);
        const int second = engine.addCitation({cite("b", "", ""), cite("c", "3", "chapter"), cite("a", "", "")}, 2);
        const int third = engine.addCitation({cite("a", "12-15", "page")}, 3);
        for (const int index : {first, second, third}) {
            (void)engine.renderCitation(index, larkspan::CslFormat::Text);
            (void)engine.renderCitation(index, larkspan::CslFormat::Html);
            (void)engine.splitCitation(index, larkspan::CslFormat::Text);
        }
        (void)engine.bibliographyEntries(larkspan::CslFormat::Html);
        (void)engine.bibliographyEntries(larkspan::CslFormat::Text, {QStringLiteral("a")});
        (void)engine.bibliographyHtml();
    } catch (const larkspan::InvalidValue &) {
        // A style the engine refuses, or one whose macros nest too deep to render.
    }
    return 0;
}
