#pragma once

#include <QString>

namespace brennholt {

// The name of a Serial API function id, or empty when it has none.
QString GetCapabilityName(int index);

// "2A (NVM_EXT_READ_LONG_BUFFER)", or the two digits alone for an id without a name.
QString CapabilityItemText(int index);

int CatalogueSize();

} // namespace brennholt
