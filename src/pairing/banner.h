#pragma once

namespace yuntai::pairing {

// Asks the address service for the public address, prints the pairing banner and
// draws the binding ID as a QR code. Returns after a failed lookup too; ends the
// process with status 1 when the QR symbol cannot be built.
void show_qrcode();

}  // namespace yuntai::pairing
