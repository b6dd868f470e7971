# QR, renderer and base64 tests
