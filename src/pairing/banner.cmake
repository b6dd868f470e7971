add_library(yuntai_pairing STATIC
  banner.cpp
  curl_library.cpp
  https_client.cpp
  https_error.cpp
  https_exchange.cpp
  https_url.cpp
  lookup_child.cpp
  lookup_outcome.cpp
  proxy_choice.cpp
  trust_store.cpp)
# libcurl is loaded at run time, in the lookup process only: its header, not its link.
target_include_directories(yuntai_pairing PUBLIC $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(yuntai_pairing PUBLIC yuntai_qr yuntai_common PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(yuntai_pairing PRIVATE
  YUNTAI_ADDRESS_SERVICE_HOST="${YUNTAI_ADDRESS_SERVICE_HOST}"
  YUNTAI_AGENT_VERSION="${PROJECT_VERSION}")
