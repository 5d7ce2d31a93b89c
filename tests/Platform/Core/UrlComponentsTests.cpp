#include "Platform/Core/UrlComponents.h"

#include <gtest/gtest.h>

using namespace wick::platform;

namespace {

using Items = QList<UrlQueryItem>;

UrlQueryItem item(const char* name, std::optional<const char*> value = std::nullopt)
{
    UrlQueryItem result{QString::fromUtf8(name), std::nullopt};
    if (value)
        result.value = QString::fromUtf8(*value);
    return result;
}

UrlComponents make(std::optional<QString> scheme, std::optional<QString> host, std::optional<int> port, QString path,
                   std::optional<Items> items = std::nullopt, std::optional<QString> fragment = std::nullopt)
{
    UrlComponents c;
    c.scheme = std::move(scheme);
    c.host = std::move(host);
    c.port = port;
    c.path = std::move(path);
    c.queryItems = std::move(items);
    c.fragment = std::move(fragment);
    return c;
}

void printTo(const UrlComponents& c, std::ostream* os)
{
    *os << c.toString().toStdString();
}

} // namespace

namespace wick::platform {
void PrintTo(const UrlComponents& c, std::ostream* os)
{
    printTo(c, os);
}
} // namespace wick::platform

TEST(UrlComponents, ParsesEachComponentDecoded)
{
    struct Case {
        const char* text;
        UrlComponents expected;
    };
    UrlComponents withUser = make("http", "host", std::nullopt, "/");
    withUser.user = "us er";
    withUser.password = "pa:ss";
    UrlComponents emptyUser = make("http", "host", std::nullopt, "");
    emptyUser.user = "";
    const Case cases[] = {
        {"https://docs.example.com/presentation/d/abc/edit?usp=sharing#slide=id.p",
         make("https", "docs.example.com", std::nullopt, "/presentation/d/abc/edit", Items{item("usp", "sharing")},
              "slide=id.p")},
        {"http://127.0.0.1/frame?token=a+b&sequence=7",
         make("http", "127.0.0.1", std::nullopt, "/frame", Items{item("token", "a+b"), item("sequence", "7")})},
        {"http://127.0.0.1:8080/", make("http", "127.0.0.1", 8080, "/")},
        {"http://h:080", make("http", "h", 80, "")},
        {"http://h:65535", make("http", "h", 65535, "")},
        {"http://h:/", make("http", "h", std::nullopt, "/")},
        {"stagelark://127.0.0.1:50000?cap=abc", make("stagelark", "127.0.0.1", 50000, "", Items{item("cap", "abc")})},
        {"HTTPS://Host.Example/", make("HTTPS", "Host.Example", std::nullopt, "/")},
        {"http://us%20er:pa%3Ass@host/", withUser},
        {"http://@host", emptyUser},
        {"http://[::1]:80/x", make("http", "::1", 80, "/x")},
        {"http://[2001:db8::7]/", make("http", "2001:db8::7", std::nullopt, "/")},
        {"http://[::ffff:192.0.2.1]/", make("http", "::ffff:192.0.2.1", std::nullopt, "/")},
        {"http://[v7.abc:x]/", make("http", "v7.abc:x", std::nullopt, "/")},
        {"http://h%41st/", make("http", "hAst", std::nullopt, "/")},
        {"http://h/%E2%82%AC%20x%2Fy", make("http", "h", std::nullopt, "/\u20AC x/y")},
        {"http://h?flag&empty=&=v&a=b=c", make("http", "h", std::nullopt, "",
                                              Items{item("flag"), item("empty", ""), item("", "v"), item("a", "b=c")})},
        {"http://h?&", make("http", "h", std::nullopt, "", Items{item(""), item("")})},
        {"http://h?", make("http", "h", std::nullopt, "", Items{})},
        {"http://h#", make("http", "h", std::nullopt, "", std::nullopt, "")},
        {"http://h/a?b=c?d/e:f@g#h?i/j", make("http", "h", std::nullopt, "/a", Items{item("b", "c?d/e:f@g")}, "h?i/j")},
        {"http://h/?a=%26%3D%2B", make("http", "h", std::nullopt, "/", Items{item("a", "&=+")})},
        {"http://h/!$&'()*+,;=:@", make("http", "h", std::nullopt, "/!$&'()*+,;=:@")},
        {"mailto:a@b.example", make("mailto", std::nullopt, std::nullopt, "a@b.example")},
        {"file:///tmp/a", make("file", "", std::nullopt, "/tmp/a")},
        {"http://", make("http", "", std::nullopt, "")},
        {"/output?token=x", make(std::nullopt, std::nullopt, std::nullopt, "/output", Items{item("token", "x")})},
        {"//host/p", make(std::nullopt, "host", std::nullopt, "/p")},
        {"a/b:c", make(std::nullopt, std::nullopt, std::nullopt, "a/b:c")},
        {"", make(std::nullopt, std::nullopt, std::nullopt, "")},
        {"x-1.2+y:z", make("x-1.2+y", std::nullopt, std::nullopt, "z")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = UrlComponents::parse(QString::fromUtf8(c.text));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
        // What the builder writes parses back to the same components.
        const QString rebuilt = parsed->toString();
        ASSERT_FALSE(rebuilt.isEmpty() && !QString::fromUtf8(c.text).isEmpty());
        EXPECT_EQ(UrlComponents::parse(rebuilt), parsed) << rebuilt.toStdString();
    }
}

TEST(UrlComponents, RefusesInsteadOfRepairing)
{
    const char* refused[] = {
        "http://h/a b",
        " http://h/",
        "http://h/ ",
        "http://h/\n",
        "http://h/\t",
        "http://h/\x7f",
        "http://h/\xc3\xa9",              // non-ASCII
        "http://h/%",
        "http://h/%4",
        "http://h/%zz",
        "http://h/%C3",                   // escapes that are not UTF-8
        "http://h/%FF",
        "http://h/%C0%AF",
        "http://h/%ED%A0%80",
        "http://h?a=%",
        "http://h#%G0",
        "http://h:port/",
        "http://h:65536/",
        "http://h:-1/",
        "http://h:+80/",
        "http://h:99999999999999999999/",
        "http://h:80:80/",
        "http://[::1/",
        "http://[::1]x/",
        "http://[1:2]/",
        "http://[1:2:3:4:5:6:7:8:9]/",
        "http://[1::2::3]/",
        "http://[::1%25eth0]/",
        "http://[1.2.3.4]/",
        "http://[::1.2.3.256]/",
        "http://[]/",
        "http://::1/",
        "http://a@b@c/",
        "http://ho st/",
        "http://h_%/",
        "http://h/a#b#c",
        "http://h/a|b",
        "http://h/<a>",
        "http://h/\"",
        "http://h/a\\b",
        "http://h/^",
        "http://h/`",
        "http://h/{}",
        "http://h/[x]",
        "http://h?a=[x]",
        "http://h?a=b c",
        "http://us[er@h/",
        "1http://h/",
        ":foo",
        "ht tp://h",
        "ht_tp://h",
        "a:b/c:d:e\xe2\x80\x8b",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(UrlComponents::parse(QString::fromUtf8(text)).has_value());
    }
}

TEST(UrlComponents, BuildsPercentEncodedText)
{
    UrlComponents oauth = make("https", "accounts.example.com", std::nullopt, "/o/oauth2/auth",
                               Items{item("redirect_uri", "http://127.0.0.1:5000/"), item("scope", "a b"),
                                     item("x", "1+1"), item("amp", "&=#%"), item("flag")});
    UrlComponents withUser = make("http", "h", std::nullopt, "");
    withUser.user = "a:b@c";
    withUser.password = "p:w@";
    struct Case {
        UrlComponents components;
        const char* expected;
    };
    const Case cases[] = {
        {oauth, "https://accounts.example.com/o/oauth2/auth"
                "?redirect_uri=http://127.0.0.1:5000/&scope=a%20b&x=1%2B1&amp=%26%3D%23%25&flag"},
        {make("http", "::1", 8, "/"), "http://[::1]:8/"},
        {make("http", "h", std::nullopt, "/a?b#c%d e/\u20AC"), "http://h/a%3Fb%23c%25d%20e/%E2%82%AC"},
        {make("http", "h", std::nullopt, "", Items{}), "http://h?"},
        {make("http", "h", std::nullopt, "/", std::nullopt, "a#b c"), "http://h/#a%23b%20c"},
        {make(std::nullopt, std::nullopt, std::nullopt, "a:b/c:d"), "a%3Ab/c:d"},
        {make("urn", std::nullopt, std::nullopt, "a:b"), "urn:a:b"},
        {make("http", "h o", std::nullopt, ""), "http://h%20o"},
        {make("file", "", std::nullopt, "/tmp"), "file:///tmp"},
        {withUser, "http://a%3Ab%40c:p:w%40@h"},
        {make("http", "a:b", std::nullopt, "/"), "http://a%3Ab/"},
        {make("http", "v1.x:y", std::nullopt, "/"), "http://[v1.x:y]/"},
        {make("x", std::nullopt, std::nullopt, "//not-a-host"), "x:/%2Fnot-a-host"},
        {make(std::nullopt, std::nullopt, std::nullopt, "//a:b"), "/%2Fa:b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.components.toString(), QString::fromUtf8(c.expected));
        EXPECT_EQ(UrlComponents::parse(c.components.toString()), c.components);
    }
}

TEST(UrlComponents, BuilderGivesNothingForComponentsThatFormNoUri)
{
    UrlComponents passwordOnly = make("http", "h", std::nullopt, "/");
    passwordOnly.password = "secret";
    const UrlComponents cases[] = {
        make("http", "h", std::nullopt, "relative"),
        make("1a", "h", std::nullopt, "/"),
        make("", "h", std::nullopt, "/"),
        make("h p", "h", std::nullopt, "/"),
        make("http", "h", 65536, "/"),
        make("http", "h", -1, "/"),
        passwordOnly,
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_TRUE(c.toString().isEmpty());
    }
}

TEST(UrlComponents, FirstQueryItemMatchesTheExactName)
{
    const auto url = UrlComponents::parse(u"http://h/?Token=a&token&token=b&token=c").value();
    const UrlQueryItem* token = url.firstQueryItem(u"token");
    ASSERT_NE(token, nullptr);
    EXPECT_FALSE(token->value.has_value());
    EXPECT_EQ(url.firstQueryItem(u"Token")->value, "a");
    EXPECT_EQ(url.firstQueryItem(u"other"), nullptr);
    EXPECT_EQ(UrlComponents::parse(u"http://h/").value().firstQueryItem(u"token"), nullptr);
}

TEST(UrlComponents, PercentEncodingHelpers)
{
    EXPECT_EQ(percentEncodeUnreserved(u"Az09-._~ +/=&\u00E9\U0001F600"),
              "Az09-._~%20%2B%2F%3D%26%C3%A9%F0%9F%98%80");
    EXPECT_EQ(percentDecode(u"a%20b+c%2b%C3%A9"), QString::fromUtf8("a b+c+é"));
    EXPECT_EQ(percentDecode(u""), "");
    EXPECT_FALSE(percentDecode(u"%").has_value());
    EXPECT_FALSE(percentDecode(u"%2").has_value());
    EXPECT_FALSE(percentDecode(u"%x1").has_value());
    EXPECT_FALSE(percentDecode(u"%80").has_value());
    EXPECT_FALSE(percentDecode(QString(QChar(0xD800))).has_value());
}
