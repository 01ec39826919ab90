#include "ui/panels/panel_images.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPointer>

namespace Panels {
namespace {

// Every picture once decoded, kept until the application object goes. The
// resources never change while the program runs, and they are a fixed set
// (the skins), so this is bounded. A shared pixmap cache would drop them
// when idle or full: then a panel built again, as when the shown unit
// restarts, decodes its 1.6 MB background anew, and the main heap, whose
// earlier hole of that size small blocks have split meanwhile, grows by it.
class PictureStore : public QObject {
public:
    using QObject::QObject;
    QHash<QString, QPixmap> pictures;
};

PictureStore* pictureStore()
{
    static QPointer<PictureStore> store;
    if (!store && QCoreApplication::instance())
        store = new PictureStore(QCoreApplication::instance());
    return store.data();
}

QPixmap decode(const QString& path)
{
    const QString file = QFile::exists(path) ? path : path + QStringLiteral(".png");
    return QPixmap::fromImage(QImage(file));
}

} // namespace

QPixmap loadPicture(const QString& path)
{
    PictureStore* store = pictureStore();
    if (!store)
        return decode(path);
    const auto it = store->pictures.constFind(path);
    if (it != store->pictures.constEnd())
        return *it;
    QPixmap picture = decode(path);
    if (!picture.isNull())
        store->pictures.insert(path, picture);
    return picture;
}

QPixmap loadPicture(const char* path)
{
    return loadPicture(QString::fromUtf8(path));
}

} // namespace Panels
