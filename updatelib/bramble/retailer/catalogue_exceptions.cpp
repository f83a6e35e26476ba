/*
 * Composes the messages for failed catalogue lookups and reads, each ending in the file, product
 * or document concerned.
 */
#include "updatelib/bramble/retailer/catalogue_exceptions.h"

#include "updatelib/QUL/TextConversion.h"

namespace bramble {

catalogue_exception::catalogue_exception(const std::wstring& file_name)
    : exception(L"Couldn't create catalogue " + file_name) {}

missing_product_exception::missing_product_exception(const std::wstring& rigid_name)
    : exception(L"Couldn't find product " + rigid_name) {}

version_exception::version_exception(int major, const std::wstring& product_name)
    : exception("Version Exception") {
  // Replaces the text given to the base. The number is printed as asked, so -1 for the latest
  // reads "Can't find version -1 of QAV".
  error_message(
      utils::WideToNarrow(L"Can't find version " + std::to_wstring(major) + L" of " + product_name));
}

version_file_exception::version_file_exception(const std::wstring& document_name)
    : exception(L"Can't open version file for " + document_name) {}

}  // namespace bramble
