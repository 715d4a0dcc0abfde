#include "app/ZelbDoc.h"

#include "resources/Menu.h"

namespace kw {

QString CZelbDoc::typeName() {
    return QString::fromLatin1(kDocumentString).section(QLatin1Char('\n'), 2, 2);
}

void CZelbDoc::OnNewDocument() {
    // The framework names a new document after the template's document name.
    m_title = QString::fromLatin1(kDocumentString).section(QLatin1Char('\n'), 1, 1);
}

} // namespace kw
