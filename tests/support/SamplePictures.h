#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

// Pictures of the kinds the system writes as PNG, made in the test or benchmark: a camera
// photograph, slide text, flat colour, a gradient, with and without transparency.
namespace SamplePictures {

// A camera's JPEG (quality 90) of a photograph-like scene: broad colour gradients, shapes and
// sensor grain.
QByteArray cameraJpeg(QSize size);

// cameraJpeg decoded: opaque, QImage::Format_ARGB32.
QImage photo(QSize size);

// The generated welcome slide's kind of picture: light text drawn anti-aliased on a dark
// background, or on nothing (TRANSPARENT), QImage::Format_ARGB32_Premultiplied as drawn.
QImage slideText(QSize size, bool transparent);

// One colour all over, QImage::Format_ARGB32.
QImage flat(QSize size, QRgb colour);

// A diagonal gradient from black (transparent black with ALPHA) to blue, QImage::Format_ARGB32.
QImage gradient(QSize size, bool alpha);

struct Sample {
    QString name;
    QImage image;
};

// One of each kind, opaque and transparent, at 1080p, and a 1 x 1 picture; with LARGE also a
// 4096 x 2731 photograph (a normalised 24-megapixel camera picture) and a 4096 x 4096 one.
QList<Sample> table(bool large);

} // namespace SamplePictures
