/*
 * Hands the base class the application-control defaults through its virtual hook; the static
 * function gives them without an instance.
 */
#pragma once

#include "configd/settings/QAVGlobalSettings.h"

// The application-control domain: blocking and allowing applications.
class QAVAppControlPreferences : public QAVGlobalSettings {
 public:
  using QAVGlobalSettings::QAVGlobalSettings;
  platform::Dictionary defaults() override { return defaultAppControlPreferences(); }
  static platform::Dictionary defaultAppControlPreferences();
};
