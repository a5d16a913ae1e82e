// The libFuzzer entry of one fuzz target; KR_FUZZ_TARGET names its function in FuzzTargets.h.
#include "FuzzTargets.h"

#include <QtGlobal>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Warnings about damaged input are expected on almost every run; printing them would
    // slow the fuzzer down and bury its own output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return kr::fuzz::KR_FUZZ_TARGET(data, size);
}
