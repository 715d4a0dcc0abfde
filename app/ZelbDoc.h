// The document: the framework's single document, which holds nothing. A new document is empty and
// saving it writes nothing; the main panel's own file commands open and save banks.
#pragma once

#include <QString>

namespace kw {

class CZelbDoc {
public:
    // The document type name of the template's string ("Zelb Document").
    static QString typeName();
    QString title() const { return m_title; }
    // Starts a new, empty document: only its title changes.
    void OnNewDocument();

private:
    QString m_title;
};

} // namespace kw
