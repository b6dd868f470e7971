#include "pairing/banner.h"
#include "status/sampler.h"

int main() {
  yuntai::status::InitCpuBaseline();
  yuntai::pairing::show_qrcode();
  return 0;
}
