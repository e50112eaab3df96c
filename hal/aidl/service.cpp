// The lights HAL service: android.hardware.light.ILights/default over the NDK binder
// backend. It only converts between the AIDL records and lumen::hal's (the same fields
// and numbers) and from a Status to the binder exception; every answer is decided in
// ../lights.cpp, which the host tests run. Its binder threads call it several at once,
// which lumen::hal::Lights allows; it holds no lock of its own.
#include <aidl/android/hardware/light/BnLights.h>
#include <android-base/logging.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "lights.h"
#include "lumen/leds.h"

namespace {

namespace aidl_light = aidl::android::hardware::light;

class Lights : public aidl_light::BnLights {
  public:
    ndk::ScopedAStatus setLightState(int32_t id, const aidl_light::HwLightState &in) override {
        const lumen::hal::HwLightState state{
            in.color, static_cast<lumen::hal::FlashMode>(in.flashMode), in.flashOnMs, in.flashOffMs,
            static_cast<lumen::hal::BrightnessMode>(in.brightnessMode)};
        switch (lights_.set_light_state(id, state)) {
            case lumen::hal::Status::kOk:
                return ndk::ScopedAStatus::ok();
            case lumen::hal::Status::kUnsupported:
                return ndk::ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
            case lumen::hal::Status::kIllegalArgument:
                return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
        }
        return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
    }

    ndk::ScopedAStatus getLights(std::vector<aidl_light::HwLight> *out) override {
        for (const lumen::hal::HwLight &l : lights_.lights()) {
            aidl_light::HwLight light;
            light.id = l.id;
            light.ordinal = l.ordinal;
            light.type = static_cast<aidl_light::LightType>(l.type);
            out->push_back(light);
        }
        return ndk::ScopedAStatus::ok();
    }

  private:
    const lumen::hal::Lights lights_;
};

}  // namespace

int main() {
    // The lights reach their outputs once the library has started, and the list is made
    // from what it registered: both before the first binder thread runs.
    leds_core_init();
    std::shared_ptr<Lights> lights = ndk::SharedRefBase::make<Lights>();
    const std::string instance = std::string(Lights::descriptor) + "/default";
    const auto status = AServiceManager_addService(lights->asBinder().get(), instance.c_str());
    CHECK_EQ(status, STATUS_OK) << "cannot register " << instance;
    ABinderProcess_setThreadPoolMaxThreadCount(2);
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    return EXIT_FAILURE;  // the pool does not return
}
