// The capacities of the variable-length types as a program sees them: three
// characters or six bytes (code units) of "name", whatever the setter and
// getter, with the next field never touched (the fixture's guard bytes).

#include "field_fixture.h"

namespace qlm_test {
namespace {

constexpr unsigned char csCp932 = 38;
constexpr unsigned char csUtf8mb4 = 30;

struct varTable {
  const char* name;
  unsigned type;
  unsigned len;
  unsigned char charset;
  bool unicode;   // holds Unicode text (UTF-16 or UTF-8)
  bool varChar;   // capacity counted in characters
};

const varTable varTables[] = {
    {"myVarChar cp932", ft_myvarchar, 7, csCp932, false, true},
    {"myVarBinary cp932", ft_myvarbinary, 7, csCp932, false, false},
    {"myWVarChar", ft_mywvarchar, 13, csCp932, true, true},
    {"myWVarBinary", ft_mywvarbinary, 13, csCp932, true, false},
    {"myVarChar utf8mb4", ft_myvarchar, 13, csUtf8mb4, true, true},
};

const wchar_t* const kanaWithPair = L"\u3042\u3044\u3046\u3048\u304a\U00029E3D";
const wchar_t* const town = L"0\u677e\u672c\u5e02";          // 0, three kanji
const char* const townSjis = "0\x8f\xbc\x96\x7b\x8e\x73";

BOOST_AUTO_TEST_CASE(variable_length_capacities_in_both_text_forms)
{
  for (const varTable& t : varTables) {
    BOOST_TEST_CONTEXT(t.name)
    {
      fieldFixture f(t.type, t.len, t.charset);
      f.options.tableCodePage = t.charset == csUtf8mb4 ? 65001 : 932;
      auto w = [&]() { return utf8(f.value().textW()); };
      auto a = [&]() { return std::string(f.value().textA()); };

      f.value().setTextW(L"1234567");
      BOOST_CHECK_EQUAL(w(), t.varChar ? "123" : "123456");
      f.value().setTextA("1234567");
      BOOST_CHECK_EQUAL(a(), t.varChar ? "123" : "123456");
      f.value().setTextW(L"12 ");
      BOOST_CHECK_EQUAL(w(), "12 ");
      BOOST_CHECK_EQUAL(a(), "12 ");
      f.value().setTextA("13 ");
      BOOST_CHECK_EQUAL(a(), "13 ");
      if (t.unicode) {
        f.value().setTextW(kanaWithPair);
        BOOST_CHECK_EQUAL(w(), t.varChar ? "\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86"
                                         : "\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86\xe3\x81\x88\xe3\x81\x8a");
        BOOST_CHECK_EQUAL(a(), t.varChar ? "\x82\xa0\x82\xa2\x82\xa4"
                                         : "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8");
      } else {
        for (bool wide : {true, false}) {
          if (wide) f.value().setTextW(town);
          else f.value().setTextA(townSjis);
          BOOST_CHECK_EQUAL(w(), "0\xe6\x9d\xbe\xe6\x9c\xac");
          BOOST_CHECK_EQUAL(a(), "0\x8f\xbc\x96\x7b");
        }
      }
    }
  }
}

}  // namespace
}  // namespace qlm_test
