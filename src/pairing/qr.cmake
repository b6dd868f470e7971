add_library(yuntai_qr STATIC
  qr_version_table.cpp
  qr_segments.cpp
  qr_version_choice.cpp
  qr_codewords.cpp
  qr_reed_solomon.cpp
  qr_function_patterns.cpp
  qr_placement.cpp
  qr_mask.cpp
  qr_penalty.cpp
  qr_mask_choice.cpp
  qr_symbol.cpp
  qr_render.cpp
  base64.cpp)
target_include_directories(yuntai_qr PUBLIC ${PROJECT_SOURCE_DIR}/src)
