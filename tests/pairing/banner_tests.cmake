# HTTPS client and banner tests
