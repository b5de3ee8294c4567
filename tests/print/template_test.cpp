/*
 * Parses small templates and runs them over values built by hand, checking both the output and the
 * refusals. Where a value stands in the markup decides how it is escaped or whether it is refused.
 * Places that can never take a value fail at parsing; a value that does not suit its place fails
 * only when the template runs.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "print/template.h"

namespace zlm::print {
namespace {

// Wraps the body in a template named t, so a bad body throws here at parsing, before the root is
// used.
std::string run(const std::string& body, const Value& root) {
  return TemplateSet::Parse("{{define \"t\"}}" + body + "{{end}}").Execute("t", root);
}

TEST(Template, PathsConditionsRangesAndCalls) {
  Value root = Value::Map{{"Name", "Asha"},
                          {"Items", Value::List{Value::Map{{"N", "a"}}, Value::Map{{"N", "b"}}}},
                          {"Empty", ""},
                          {"T", Value::Map{{"k", "K"}}},
                          {"Zero", 0}};
  EXPECT_EQ(run("{{.Name}}", root), "Asha");
  // Empty text and zero both count as false: the first condition takes its else, the second prints
  // nothing.
  EXPECT_EQ(run("{{if .Empty}}x{{else}}y{{end}}{{if .Zero}}z{{end}}{{if .Name}}n{{end}}", root), "yn");
  // Inside a range the dot is the current item, while $ still reaches the root.
  EXPECT_EQ(run("{{range .Items}}{{.N}}{{$.T.k}}{{end}}", root), "aKbK");
  // A name that is not in the map ranges like an empty list and does not throw.
  EXPECT_EQ(run("{{range .Missing}}x{{else}}none{{end}}", root), "none");
  EXPECT_EQ(run("{{index .T \"k\"}}{{if not .Empty}}!{{end}}", root), "K!");
  // The dot handed to the inner template becomes its own, so .N is read from each item.
  auto set = TemplateSet::Parse(R"({{define "a"}}<b>{{.N}}</b>{{end}}{{define "t"}}{{range .Items}}{{template "a" .}}{{end}}{{end}})");
  EXPECT_EQ(set.Execute("t", root), "<b>a</b><b>b</b>");
}

TEST(Template, EscapesByContext) {
  Value root = Value::Map{{"Evil", "<script>alert('x')</script>&\""},
                          {"N", 288},
                          {"Css", Value::TrustedCss("a{color:red}")},
                          {"Url", Value::TrustedUrl("data:image/png;base64,AAAA")},
                          {"Plain", "javascript:alert(1)"}};
  EXPECT_EQ(run("<p>{{.Evil}}</p>", root), "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&#34;</p>");
  EXPECT_EQ(run("<p title=\"{{.Evil}}\">", root),
            "<p title=\"&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&#34;\">");
  // A number may stand in a style attribute, where text is refused.
  EXPECT_EQ(run("<div style=\"width: {{.N}}px\"></div>", root), "<div style=\"width: 288px\"></div>");
  EXPECT_EQ(run("<style>{{.Css}}</style>", root), "<style>a{color:red}</style>");
  EXPECT_EQ(run("<img src=\"{{.Url}}\">", root), "<img src=\"data:image/png;base64,AAAA\">");
  // Text not marked as a URL is replaced as a whole because of its javascript: scheme, not
  // escaped.
  EXPECT_EQ(run("<img src=\"{{.Plain}}\">", root), "<img src=\"about:invalid\">");
  // Trusted kinds are trusted only in their own place.
  EXPECT_EQ(run("<p>{{.Css}}</p>", Value::Map{{"Css", Value::TrustedCss("<b>")}}), "<p>&lt;b&gt;</p>");
  // Text in a style element, a style attribute or a list as text is refused.
  EXPECT_THROW(run("<style>{{.Evil}}</style>", root), core::InvalidError);
  EXPECT_THROW(run("<div style=\"{{.Evil}}\">", root), core::InvalidError);
  // Marked CSS is still searched: a closing style tag would end the element and let markup follow.
  EXPECT_THROW(run("<style>{{.Css}}</style>", Value::Map{{"Css", Value::TrustedCss("</style><script>")}}),
               core::InvalidError);
}

TEST(Template, RefusesUnsafePlacesWhenParsing) {
  // In order: inside a script, in an event handler, in an unquoted attribute, in place of an
  // attribute name, a branch that ends in another context than it began, a missing end, two values
  // in one action, a name defined twice, and text outside a definition.
  const char* bad[] = {
      "{{define \"t\"}}<script>{{.X}}</script>{{end}}",
      "{{define \"t\"}}<a onclick=\"{{.X}}\">{{end}}",
      "{{define \"t\"}}<a href={{.X}}>{{end}}",
      "{{define \"t\"}}<a {{.X}}>{{end}}",
      "{{define \"t\"}}{{if .X}}<a title=\"{{end}}\">{{end}}",
      "{{define \"t\"}}{{if .X}}{{end}}",  // missing end
      "{{define \"t\"}}{{.X .Y}}{{end}}",
      "{{define \"t\"}}{{end}}{{define \"t\"}}{{end}}",
      "stray {{.X}}",
  };
  for (const char* t : bad) EXPECT_THROW(TemplateSet::Parse(t), core::InvalidError) << t;
  // Parsing succeeds here; the unknown name is noticed only on execution.
  EXPECT_THROW(TemplateSet::Parse("{{define \"t\"}}x{{end}}").Execute("u", Value()), core::InvalidError);
}

}  // namespace
}  // namespace zlm::print
