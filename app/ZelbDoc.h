// The document: the framework's single document. The main panel's own file commands open and save
// banks; the document keeps what the program needs to know about the bank as a whole, which is
// whether it holds changes that no file has.
#pragma once

#include "files/BankFile.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace kw {

class CZelbDoc {
public:
    // The document type name of the template's string ("Zelb Document").
    static QString typeName();
    QString title() const { return m_title; }
    // Starts a new, empty document: only its title changes.
    void OnNewDocument();

    // Modified: the bank differs, in anything a save keeps, from the bank last opened or saved
    // (or the new bank the program started with). This is the one place that answers "is there
    // unsaved work?"; where the transport stands (playing, the current step and pattern, a held
    // note) is no change to the bank. `bank` is a snapshot taken under the sequencer lock.
    void SetSavedBank(const BankSnapshot& bank);
    bool IsModified(const BankSnapshot& bank) const;

private:
    // The file's bytes for `bank` with the transport's words cleared.
    static std::vector<std::uint8_t> contentImage(const BankSnapshot& bank);

    QString m_title;
    std::vector<std::uint8_t> m_saved;
};

} // namespace kw
