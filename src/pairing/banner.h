#pragma once

#include <string_view>

namespace yuntai::pairing {

// Asks the address service for the public address, prints the pairing banner and
// draws the binding ID as a QR code. Returns after a failed lookup too; ends the
// process with status 1 when the QR symbol cannot be built.
void show_qrcode();

// As show_qrcode; true when the address was had and its code drawn, false after a
// failed lookup, whose line has been printed.
bool show_looked_up_banner();

// The banner's lines for an address the operator gives (see check_address_argument),
// with no lookup: the address, the port, the binding ID and the QR code. Ends the
// process with status 1 when the QR symbol cannot be built.
void show_given_address_banner(std::string_view address);

}  // namespace yuntai::pairing
