// yuntai-agent: start-up in the order the parts depend on each other, then serve.

#include <csignal>

#include "pairing/banner.h"
#include "service/http/middleware.h"
#include "service/http/web_service.h"
#include "service/open_files_limit.h"
#include "service/status_endpoint.h"
#include "status/sampler.h"

int main() {
  // The first CPU figure is measured from here.
  yuntai::status::InitCpuBaseline();
  // A reader of standard output that has gone must not end the agent: such writes fail
  // and are ignored instead.
  std::signal(SIGPIPE, SIG_IGN);
  yuntai::service::raise_open_files_limit();

  yuntai::service::WebService service;
  service.use(yuntai::service::panic_recovery());
  service.use(yuntai::service::customLogger());
  service.add_route("GET", "/", yuntai::service::state);

  yuntai::pairing::show_qrcode();

  service.logger().fatal(service.start(":1323").text);
}
