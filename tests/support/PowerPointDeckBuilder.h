#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// Small PowerPoint Open XML decks assembled from XML string templates, for tests and fuzz seeds.
// A deck starts as the minimal package the importer accepts (content types, the package
// relationships, the presentation part with its relationships, N slides with an empty shape
// tree) and every part can then be replaced, added or removed by name before it is zipped with
// the test ZipBuilder.
class PowerPointDeckBuilder {
public:
    struct Relationship {
        QString id;
        QString type;    // the last segment of an officeDocument relationship type ("slide",
                         // "image", "slideLayout", ...) or a full URI when it contains "://"
        QString target;
        QString mode;    // TargetMode, written only when not empty
    };

    static constexpr double wideCx = 12'192'000;  // 16:9, 960 x 540 points
    static constexpr double wideCy = 6'858'000;

    explicit PowerPointDeckBuilder(int slides = 1, double cx = wideCx, double cy = wideCy);

    // Adds a slide master, a slide layout and a theme linked the way every real generator links
    // them (slide -> layout -> master -> theme).
    PowerPointDeckBuilder& withInheritance();

    // Replaces the shape tree content of slide N (from 1); EXTRA goes after the common slide data
    // (transitions, timing) and BACKGROUND inside <p:cSld> before the shape tree.
    PowerPointDeckBuilder& slide(int n, const QString& shapes, const QString& extra = {},
                                 const QString& background = {});
    // Adds relationships to slide N's relationships part.
    PowerPointDeckBuilder& slideRelationships(int n, const QList<Relationship>& relationships);
    // A notes slide for slide N whose notes part holds BODY inside its shape tree.
    PowerPointDeckBuilder& notes(int n, const QString& body);

    PowerPointDeckBuilder& part(const QString& name, const QByteArray& content);
    PowerPointDeckBuilder& remove(const QString& name);

    QByteArray build() const;
    const QMap<QString, QByteArray>& parts() const { return m_parts; }

    // <p:presentation> with the given slide-id list and slide size elements (already written).
    static QByteArray presentationXml(const QString& slideIds, const QString& slideSize);
    static QByteArray relationshipsXml(const QList<Relationship>& relationships);
    // A text shape holding PARAGRAPHS (already-written <a:p> elements); an empty GEOMETRY stands
    // for standardGeometry().
    static QString textShape(const QString& paragraphs, const QString& geometry = {},
                             const QString& shapeProperties = {});
    // A picture shape whose blip embeds relationship EMBED.
    static QString pictureShape(const QString& embed, const QString& geometry = {},
                                const QString& blipFillExtra = {});
    // <a:xfrm> at (X, Y) of CX x CY EMU, with ATTRIBUTES written into the element.
    static QString standardGeometry(double x = 914'400, double y = 457'200, double cx = 3'657'600,
                                    double cy = 914'400, const QString& attributes = {});
    static QString run(const QString& text, const QString& properties = QStringLiteral("<a:rPr lang=\"en-US\"/>"));
    static QString slideXml(const QString& shapes, const QString& extra = {}, const QString& background = {});

private:
    QMap<QString, QByteArray> m_parts;
    QMap<int, QList<Relationship>> m_slideRelationships;
    int m_slides = 0;
};
