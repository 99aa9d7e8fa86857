#pragma once

#include "csl/cslnode.h"

#include <QHash>
#include <QString>

namespace larkspan {

// The program's own CSL files: styles/<id>.csl (the shipped styles) and
// locales/locales-<lang>.xml (every locale), as Qt resources.
QString cslResourceRoot();

// The terms, date formats and options of one language, merged from the
// locale files and a style's own <locale> overrides.
class CslLocale {
public:
    // Merges en-US, the language's primary dialect, the language itself and
    // then the style's inline locales (without language, primary, exact).
    static CslLocale load(const QString &lang, const QList<const CslNode *> &inlineLocales, const QString &localeDir);
    // Where the locale files live unless told otherwise.
    static QString defaultLocaleDir();

    // The term, falling back from verb-short to verb to long and from symbol
    // to short to long, in the language's own terms before en-US's; null
    // when the locale lacks it. A reference into the
    // locale (or to a constant), so the threads rendering with one locale
    // do not share its strings' counts by copying them.
    const QString &term(const QString &name, const QString &form = QStringLiteral("long"), bool plural = false,
                 const QString &gender = {}) const;
    bool hasTerm(const QString &name, const QString &form = QStringLiteral("long")) const;
    QString termGender(const QString &name) const;
    QString ordinal(int number, const QString &gender) const;
    QString longOrdinal(int number, const QString &gender) const;
    const CslNode *dateFormat(const QString &form) const { return m_dates.value(form).get(); }

    QString lang;
    bool punctuationInQuote = false;
    bool limitDayOrdinalsToDay1 = false;

private:
    struct Term {
        QString single;
        QString multiple;
        QString match;
        bool defined = false;
        bool fallback = false; // from en-US, standing in for another language
    };
    void merge(const CslNode &locale, bool fallback = false);
    const Term *find(const QString &name, const QString &form, const QString &gender) const;

    QHash<QString, Term> m_terms; // "name|form|gender-form"
    QHash<QString, QString> m_genders;
    QHash<QString, CslNodePtr> m_dates;
};

} // namespace larkspan
