#pragma once

#include "launcher/cef_launcher_application.h"

// A launcher that registers its schemes without letting fetch() use them.
class NoFetchApplication : public CefLauncherApplication {
 public:
  void OnRegisterCustomSchemes(
      CefRawPtr<CefSchemeRegistrar> registrar) override {
    const int options =
        CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_CORS_ENABLED;
    registrar->AddCustomScheme("cef", options);
    registrar->AddCustomScheme("vdfs", options);
  }
};
