#pragma once

#include "Platform/Core/Uuid.h"
#include "WickCore/Show/TimelineDocument.h"

#include <QString>
#include <random>

// Seeded generator of valid timeline documents for round-trip and property tests: decks with and
// without pending Google identifiers, items of every kind, both advance rules, movie references
// shared between items, texts mixing "/", quotes, control characters, emoji and combining marks,
// and arbitrary finite sizes and times. The same seed gives the same document.
namespace wick::test {

struct DocumentGeneratorOptions {
    int maxSections = 4;
    int maxItemsPerSection = 4;
    // Real PNG pictures whose pixel size equals the slide's width and height (for readers that
    // decode the pictures); otherwise a few opaque bytes and fractional sizes.
    bool realPictures = false;
    bool movies = true;
};

class DocumentGenerator {
public:
    explicit DocumentGenerator(quint64 seed, DocumentGeneratorOptions options = {});

    TimelineDocument document();
    TimelineSection section();
    TimelineItem item();
    Slide slide();
    CompatibilityIssue issue();
    TimelineVideo video();
    TimelineAdvance advance();
    platform::Uuid uuid();
    QString text(int maxCodePoints = 24);
    QString deckIdentifier();
    double between(double low, double high);
    int between(int low, int high);
    bool chance(double probability);

    std::mt19937_64& engine() { return m_engine; }

private:
    std::mt19937_64 m_engine;
    DocumentGeneratorOptions m_options;
    QList<TimelineVideo> m_movies;  // a small pool, so that items share files
};

} // namespace wick::test
