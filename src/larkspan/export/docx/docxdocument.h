#pragma once

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// libxml2's node type, kept out of the callers' includes.
struct _xmlNode;
struct _xmlDoc;
struct _xmlNs;
struct _xmlBuffer;

namespace larkspan {

// Character formats of one run; unset leaves the style's.
struct DocxRunFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool subscript = false;
    bool superscript = false;
    bool hidden = false;
    std::optional<QColor> colour;
    QString font;
    std::optional<double> sizePt;
};

// A Word document (Office Open XML) built in memory with libxml2 trees and
// written as one zip package: the body, its sections with their own header
// and footer parts, styles (Normal, Title, Heading 1–9, List Bullet, List
// Number, TOC 1–3), numbering, settings, core and application properties,
// and media written once however many parts relate to them. Text is always
// added as text nodes, so the writer escapes it; nothing the author wrote
// is spliced into XML by hand.
class DocxDocument {
public:
    using Node = _xmlNode *;

    enum class SectionStart { NextPage, EvenPage, Continuous };

    using RunFormat = DocxRunFormat;

    // One section: how it starts, its header and footer parts (-1: linked
    // to the previous section's), the page-number restart and its columns.
    struct Section {
        SectionStart start = SectionStart::NextPage;
        int header = -1;
        int footer = -1;
        bool restartNumbering = false;
        int columns = 1;
        int columnSpaceTwips = 720;
        bool hasColumns = false;
        int pageWidthTwips = 12240;
        int pageHeightTwips = 15840;
        int marginTopTwips = 1440;
        int marginBottomTwips = 1440;
        int marginLeftTwips = 1440;
        int marginRightTwips = 1440;
        Node carrier = nullptr; // the paragraph whose properties close it
    };

    struct CoreProperties {
        QString title;
        QString subject;
        QString creator;
        QString description;
    };

    DocxDocument();
    ~DocxDocument();
    DocxDocument(const DocxDocument &) = delete;
    DocxDocument &operator=(const DocxDocument &) = delete;

    // --- styles
    void setNormalFont(const QString &family);
    void setNormalSize(double points);
    void setNormalLineSpacing(double multiple);
    // Space before and after of the TOC 1–3 styles.
    void setTocSpacing(double beforePt, double afterPt);

    // --- body
    Node addParagraph(const QString &styleId = {});
    Node addRun(Node paragraph, const QString &text, const RunFormat &format = {});
    void addLineBreak(Node paragraph);
    void addPageBreak();
    void removeRuns(Node paragraph);
    void setAlignment(Node paragraph, const QString &alignment); // "left", "center", "right", "both"
    void setIndents(Node paragraph, std::optional<double> leftPt, std::optional<double> rightPt,
                    std::optional<double> firstLinePt);
    void setSpacing(Node paragraph, double beforePt, double afterPt);
    void setKeepNextOff(Node paragraph);
    void addBottomBorder(Node paragraph);
    void addRightTabWithDots(Node paragraph, qint64 positionTwips);
    void addTab(Node paragraph);
    void setNumbering(Node paragraph, int numId);
    // A numbered list that starts again at 1.
    int newNumberedList();
    // An inline picture of cx × cy EMU; false (and nothing written) for
    // bytes that are no picture a word processor shows.
    bool addInlinePicture(Node paragraph, const QByteArray &bytes, qint64 cx, qint64 cy, const QString &description,
                          const QString &mediaKey = {});
    static bool canShowPicture(const QByteArray &bytes);
    // A bookmark over the whole paragraph, or a zero-length one at its end.
    void addBookmark(Node paragraph, const QString &name, int id);
    void appendZeroLengthBookmark(Node paragraph, const QString &name, int id);
    // begin (dirty), the instruction (with a space on each side when
    // `padded`), separate, the result shown until the field is updated
    // (none when empty), end.
    void appendComplexField(Node paragraph, const QString &instruction, const RunFormat &format = {},
                            const QString &result = {}, bool padded = true);
    void appendSimpleField(Node paragraph, const QString &instruction, const QString &placeholder);
    Node lastBodyParagraph() const;
    // Writes out every body paragraph but the last, which the next section
    // may still close; a book's body is never held whole as a tree. Nodes
    // returned before are invalid afterwards (the section closers excepted).
    void flushBody();

    // --- sections: the document starts with one.
    void addSection(SectionStart start);
    Section &currentSection() { return m_sections.last(); }
    QList<Section> &sections() { return m_sections; }
    int addHeader();
    int addFooter();
    // The part's first paragraph, made when there is none.
    Node headerParagraph(int header);
    Node footerParagraph(int footer);
    // A full-page picture behind the text of every page that uses the
    // header; gain written below full opacity. False when the picture
    // cannot be used.
    // `mediaKey` (the library image's id) spares hashing the same picture
    // again for every chapter that shares it.
    bool addWatermark(int header, const QByteArray &bytes, double opacity, int pageWidthTwips, int pageHeightTwips,
                      const QString &mediaKey = {});

    // --- the package
    void setCoreProperties(const CoreProperties &properties);
    // Parts are deflated unless told otherwise: a package that is only read
    // back at once is built faster stored.
    void setCompressParts(bool compress) { m_compressParts = compress; }
    QByteArray toBytes();
    // Written beside the target and renamed over it.
    void save(const QString &path);

    // How many media parts the package holds (each picture once).
    int mediaCount() const { return m_media.size(); }

    static constexpr qint64 EMU_PER_PIXEL = 9525;
    static constexpr qint64 EMU_PER_POINT = 12700;
    static constexpr qint64 EMU_PER_TWIP = 635;

private:
    struct Part;
    // A paragraph whose section properties are written last, and where in
    // the written body it goes.
    struct Closer {
        qsizetype offset;
        Node paragraph;
    };
    struct Media {
        QString partName; // "media/image1.png"
        QByteArray bytes;
    };

    Part &bodyPart();
    Node ensurePPr(Node paragraph);
    Node setPPrChild(Node paragraph, const char *name);
    QString relateMedia(Part &part, const QByteArray &bytes, const QString &extension, const QString &key = {});
    QString relate(Part &part, const QString &type, const QString &target);
    Node newW(Node parent, const char *name);
    void setW(Node node, const char *name, const QString &value);
    void addW(Node node, const char *name, const QString &value);
    void writeSectionProperties(Node sectPr, const Section &section);
    QByteArray documentXml();
    QByteArray stylesXml() const;
    QByteArray makeStylesXml() const;
    QByteArray numberingXml() const;
    QByteArray makeNumberingXml() const;
    QByteArray settingsXml() const;
    QByteArray contentTypesXml() const;
    QByteArray coreXml() const;
    QByteArray appXml() const;
    QByteArray packageRelsXml() const;
    static QByteArray relsXml(const Part &part);
    static QByteArray serialise(_xmlDoc *doc);

    std::unique_ptr<Part> m_body;
    QList<std::shared_ptr<Part>> m_headers;
    QList<std::shared_ptr<Part>> m_footers;
    QList<Section> m_sections;
    QList<Media> m_media;
    bool m_compressParts = true;
    _xmlBuffer *m_flushed = nullptr; // the body written out so far
    QList<Closer> m_flushedClosers;
    QSet<Node> m_closers;
    QHash<QByteArray, int> m_mediaByHash;
    QHash<QString, int> m_mediaByKey;
    QList<int> m_numberedLists;
    int m_nextDrawingId = 1;
    int m_nextShapeId = 2049;
    QString m_normalFont;
    std::optional<double> m_normalSize;
    std::optional<double> m_lineSpacing;
    std::optional<std::pair<double, double>> m_tocSpacing;
    CoreProperties m_core;
};

} // namespace larkspan
