add_library(yuntai_qr STATIC qr_symbol.cpp qr_render.cpp base64.cpp)
target_include_directories(yuntai_qr PUBLIC ${PROJECT_SOURCE_DIR}/src)
