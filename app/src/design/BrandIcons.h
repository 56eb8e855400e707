#pragma once

#include <QHash>
#include <QImage>
#include <QString>

// The built-in brand marks: engines and connected services, each one filled path
// drawn as a template (only its shape counts; it takes the colour it is drawn in).
namespace BrandIcons {

// Brand id → SVG document.
const QHash<QString, QByteArray>& svgs();

// The decoded mark for an icon name "brand:<id>", as an alpha mask; a null image
// for any other name or a mark that does not decode. Safe from any thread; each mark
// is decoded once and cached.
QImage image(const QString& name);

}  // namespace BrandIcons
