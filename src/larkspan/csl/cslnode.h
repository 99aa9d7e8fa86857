#pragma once

#include "csl/cslrich.h" // CslWord

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace larkspan {

// One element of a style or locale file, read once and kept as a small tree.
struct CslNode {
    // An element's few attributes, looked up at every render: a short list
    // compared by text is cheaper than hashing the key each time.
    class Attributes {
    public:
        using Entry = std::pair<QString, QString>;
        void insert(const QString &key, const QString &value) {
            const bool decorates = decorating(key);
            m_decorates = m_decorates || decorates;
            if (key == QLatin1String("variable")) {
                m_variables = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
                m_variableNumbers.clear();
                for (const QString &v : std::as_const(m_variables))
                    m_variableNumbers.append(numberOf(v));
                m_variableNumber = numberOf(value);
            }
            qsizetype at = -1;
            for (qsizetype i = 0; i < qsizetype(m_entries.size()); ++i)
                if (m_entries[size_t(i)].first == key) {
                    m_entries[size_t(i)].second = value;
                    at = i;
                    break;
                }
            if (at < 0) {
                at = qsizetype(m_entries.size());
                m_entries.emplace_back(key, value);
            }
            if (const int source = sourceNamed(key); source >= 0)
                m_sources[size_t(source)] = at;
            if (decorates)
                readDecoration();
        }
        // The attributes that format, quote, affix or recase what the
        // element renders, read when they are set: every rendering of the
        // element looks at all of them.
        struct Decoration {
            CslWord fontStyle, fontVariant, fontWeight, textDecoration, verticalAlign, display;
            bool quotes = false;       // quotes="true"
            bool stripPeriods = false; // strip-periods="true"
            bool hasTextCase = false;
            qsizetype prefix = -1, suffix = -1, textCase = -1; // entries, or -1
        };
        const Decoration &decoration() const { return m_decoration; }
        const QString &prefix() const { return textAt(m_decoration.prefix); }
        const QString &suffix() const { return textAt(m_decoration.suffix); }
        const QString &textCase() const { return textAt(m_decoration.textCase); }
        // The words of the variable attribute, split once: a names element
        // reads them at every rendering.
        const QList<QString> &variables() const { return m_variables; }
        // Their numbers (variableNumber), in the same order, and that of the
        // whole attribute: a rendering finds a variable by its number.
        const QList<int> &variableNumbers() const { return m_variableNumbers; }
        int variableNumber() const { return m_variableNumber; }
        // Whether the element has any attribute that formats, quotes,
        // affixes or recases what it renders: most have none, and their
        // output is taken as it is without looking up each of them.
        bool decorates() const { return m_decorates; }
        const QString *find(QStringView key) const {
            // Names that differ in length or first letter are passed over
            // without a call to compare them.
            const qsizetype size = key.size();
            const char16_t first = size > 0 ? key.front().unicode() : 0;
            for (const Entry &entry : m_entries)
                if (entry.first.size() == size && (size == 0 || entry.first.front().unicode() == first) &&
                    QStringView(entry.first) == key)
                    return &entry.second;
            return nullptr;
        }
        bool contains(QStringView key) const { return find(key) != nullptr; }
        // The attributes a text element renders from, and the delimiter of
        // a group or names element, found when they are set: every
        // rendering of the element asks for them.
        enum Source { Variable, Macro, Term, Value, Form, Delimiter, SourceCount };
        const QString *source(Source which) const {
            const qsizetype at = m_sources[size_t(which)];
            return at >= 0 ? &m_entries[size_t(at)].second : nullptr;
        }
        auto begin() const { return m_entries.cbegin(); }
        auto end() const { return m_entries.cend(); }

    private:
        const QString &textAt(qsizetype entry) const {
            static const QString none;
            return entry >= 0 ? m_entries[size_t(entry)].second : none;
        }
        void readDecoration() {
            Decoration d;
            for (qsizetype i = 0; i < qsizetype(m_entries.size()); ++i) {
                const auto &[key, value] = m_entries[size_t(i)];
                if (key == QLatin1String("font-style"))
                    d.fontStyle = value;
                else if (key == QLatin1String("font-variant"))
                    d.fontVariant = value;
                else if (key == QLatin1String("font-weight"))
                    d.fontWeight = value;
                else if (key == QLatin1String("text-decoration"))
                    d.textDecoration = value;
                else if (key == QLatin1String("vertical-align"))
                    d.verticalAlign = value;
                else if (key == QLatin1String("display"))
                    d.display = value;
                else if (key == QLatin1String("quotes"))
                    d.quotes = value == QLatin1String("true");
                else if (key == QLatin1String("strip-periods"))
                    d.stripPeriods = value == QLatin1String("true");
                else if (key == QLatin1String("text-case"))
                    d.hasTextCase = true, d.textCase = i;
                else if (key == QLatin1String("prefix"))
                    d.prefix = i;
                else if (key == QLatin1String("suffix"))
                    d.suffix = i;
            }
            m_decoration = d;
        }
        static bool decorating(QStringView key) {
            static constexpr const char16_t *keys[] = {u"prefix",         u"suffix",          u"quotes",      u"display",
                                                       u"font-style",     u"font-variant",    u"font-weight", u"text-decoration",
                                                       u"vertical-align", u"text-case",       u"strip-periods"};
            for (const char16_t *k : keys)
                if (key == QStringView(k))
                    return true;
            return false;
        }
        static int numberOf(QStringView variable);
        static int sourceNamed(QStringView key) {
            static constexpr const char16_t *names[] = {u"variable", u"macro", u"term", u"value", u"form", u"delimiter"};
            for (int i = 0; i < SourceCount; ++i)
                if (key == QStringView(names[i]))
                    return i;
            return -1;
        }
        std::array<qsizetype, SourceCount> m_sources{-1, -1, -1, -1, -1, -1};
        std::vector<Entry> m_entries;
        QList<QString> m_variables;
        QList<int> m_variableNumbers;
        int m_variableNumber = -1;
        Decoration m_decoration;
        bool m_decorates = false;
    };

    // The elements the renderer tells apart, read from the name once when
    // the file is parsed; a node made in code leaves it Unknown and is told
    // by its name.
    enum class Kind : unsigned char { Unknown, Other, Text, Group, Choose, Names, Date, Number, Label, If, ElseIf, Else };
    static Kind kindNamed(QStringView elementName);
    Kind elementKind() const { return kind != Kind::Unknown ? kind : kindNamed(name); }

    // The condition attributes of a branch (if, else-if), in the order the
    // renderer tests them.
    static constexpr const char16_t *conditionAttributes[] = {u"type",    u"variable", u"is-numeric",  u"is-uncertain-date",
                                                              u"locator", u"position", u"disambiguate"};
    // One value of one condition attribute, as a branch tests them: the
    // attributes in the order above, each one's values as written.
    struct Test {
        int condition = 0;
        QString value;
        int number = -1; // the value's variableNumber
    };
    static std::vector<Test> testsOf(const Attributes &attrs);

    QString name;
    Kind kind = Kind::Unknown;
    // A branch's tests, read once when the file is parsed (testsRead).
    std::vector<Test> tests;
    // What the branch's match attribute says, read with its tests.
    enum class Match : unsigned char { All, Any, None };
    Match matchKind = Match::All;
    static Match matchNamed(QStringView match) {
        return match == u"any" ? Match::Any : match == u"none" ? Match::None : Match::All;
    }
    bool testsRead = false;
    // The macro a text element calls, found when the style is loaded.
    const CslNode *macroRef = nullptr;
    // A names element's children that shape it, found when the file is
    // parsed (namesChildrenRead): every rendering of it asks for them.
    struct NamesChildren {
        const CslNode *name = nullptr, *etAl = nullptr, *label = nullptr, *substitute = nullptr;
    };
    NamesChildren namesChildren;
    bool namesChildrenRead = false;
    NamesChildren findNamesChildren() const;
    Attributes attrs;
    QString text;
    QList<std::shared_ptr<CslNode>> children;

    // A reference that lives as long as the node; the empty text when absent.
    const QString &attr(QStringView key) const {
        static const QString none;
        const QString *value = attrs.find(key);
        return value ? *value : none;
    }
    bool has(QStringView key) const { return attrs.contains(key); }
    const CslNode *child(const QString &childName) const;
    QList<const CslNode *> childrenNamed(const QString &childName) const;
};

using CslNodePtr = std::shared_ptr<CslNode>;

// The largest style or locale file accepted; real ones are well under 1 MB.
inline constexpr qsizetype cslMaxFileSize = 2 * 1024 * 1024;
// The deepest element nesting accepted; the renderer walks elements
// recursively, and real styles stay within a few dozen levels.
inline constexpr qsizetype cslMaxElementDepth = 200;

// Reads CSL XML. Refuses a document type declaration (and with it every
// entity definition), files over the size cap, and anything outside the CSL
// namespace, and nesting past cslMaxElementDepth; `what` names the file in messages. Throws InvalidValue.
CslNodePtr parseCslXml(const QByteArray &data, const QString &what);

} // namespace larkspan
