#pragma once

// The values a CSL processor reads from an item: variables, numbers, dates
// and names, and the page-range forms. Shared by the engine's own files.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>

namespace larkspan {
inline namespace csl {

inline const QString enDash = QStringLiteral("\u2013");

const QSet<QString> &nameVariables();
const QSet<QString> &dateVariables();
const QSet<QString> &numberVariables();
// The variables renderings read, numbered once, so that what kind each is
// and a work's value of it are found by its number, without hashing the
// name at every lookup: the number of a name, or -1 for a name outside them.
int variableNumber(QStringView name);
// How many variables have numbers (each number is below it).
int numberedVariables();
// The numbered variable's text; the name of a number that variableNumber gave.
const QString &numberedVariable(int number);
QString jsonText(const QJsonValue &v);
bool isNumericText(const QString &s);
QString toRoman(int n);
QString stripPeriods(const QString &s);
// A parsed date: up to two points, each year/month/day (0 when absent).
struct DatePoint {
    int year = 0;
    int month = 0;
    int day = 0;
    int season = 0;
    bool hasYear = false;
};

struct DateValue {
    QList<DatePoint> points;
    QString literal;
    bool circa = false;
    bool openEnd = false;
    bool isEmpty() const { return points.isEmpty() && literal.isEmpty(); }
};

int partInt(const QJsonValue &v);
DateValue parseRawDate(const QString &raw);
DateValue readDate(const QJsonValue &v);
// A person or an institution of a name variable.
struct Name {
    QString family, given, droppingParticle, nonDroppingParticle, suffix, literal;
    bool commaSuffix = false;
    bool staticOrdering = false;
    bool isLiteral() const { return !literal.isEmpty() || (given.isEmpty() && family.isEmpty()); }
};

// The item with the variables its note gives in "variable: value" lines.
QJsonObject withNoteVariables(const QJsonObject &item);
bool isCjk(const QString &s);
QList<Name> readNames(const QJsonValue &v);
bool sameNames(const QList<Name> &a, const QList<Name> &b);
// Initials of a given name: "John Rupert" with ". " gives "J. R.". Without
// initializing, whole words stay and only existing initials are reformatted.
QString initialsOf(const QString &given, const QString &with, bool hyphen, bool initializeNames);
// Page ranges in the style's format: "321-28" expanded, "321-8" minimal.
// Ranges whose two ends carry different prefixes are left as written.
QString formatPageRange(const QString &value, const QString &format, const QString &delim);

} // namespace csl
} // namespace larkspan

// Implicitly shared Qt values only: lists of them move their memory.
Q_DECLARE_TYPEINFO(larkspan::Name, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(larkspan::DateValue, Q_RELOCATABLE_TYPE);
