// The four address fields: what they keep, what they show, and when Connect
// becomes possible. Nothing here contacts the typed address.
#include <gtest/gtest.h>

#include "app/TR02UpdateDlg.h"
#include "tests/support/fake_window.h"

namespace {

class AddressEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_wnd.Attach(m_dlg);
        // Network mode as its check box leaves the fields: shown and usable.
        for (int id : {IDC_IP_GROUP, IDC_IP1, IDC_IP2, IDC_IP3, IDC_IP4}) {
            m_wnd.ShowControl(id, true);
            m_wnd.EnableControl(id, true);
        }
        m_wnd.EnableControl(IDC_CONNECT, false);
    }
    // Types text the way a user does, one character after the other.
    void TypeInto(int id, const std::string& text) {
        for (std::size_t n = 1; n <= text.size(); ++n) ASSERT_TRUE(m_wnd.Type(id, text.substr(0, n)));
    }
    std::string Address() const {
        return m_dlg.Network().m_strIp[0] + "." + m_dlg.Network().m_strIp[1] + "." + m_dlg.Network().m_strIp[2] + "." + m_dlg.Network().m_strIp[3];
    }

    FakeWindow m_wnd;
    CTR02UpdateDlg m_dlg{m_wnd};
};

TEST_F(AddressEntryTest, ConnectComesWithTheFirstDigitOfTheFourthField) {
    TypeInto(IDC_IP1, "192");
    TypeInto(IDC_IP2, "168");
    TypeInto(IDC_IP3, "1");
    EXPECT_FALSE(m_wnd.Enabled(IDC_CONNECT));
    ASSERT_TRUE(m_wnd.Type(IDC_IP4, "2"));
    EXPECT_TRUE(m_wnd.Enabled(IDC_CONNECT));
    TypeInto(IDC_IP4, "20");
    EXPECT_EQ(Address(), "192.168.1.20");
    EXPECT_TRUE(m_wnd.boxes.empty());
}

TEST_F(AddressEntryTest, FieldTextsBecomeOctets) {
    struct Case {
        std::string typed;
        std::string octet;
        std::string shown;
    };
    const Case cases[] = {
        {"256", "255", "255"},   {"300", "255", "255"},    {"007", "7", "007"},
        {"0", "0", "0"},         {"12ab", "12", "12ab"},   {"abc", "0", "abc"},
        {"-5", "0", "0"},        {"99999999999999999999999", "255", "255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(m_wnd.Type(IDC_IP2, c.typed));
        EXPECT_EQ(m_dlg.Network().m_strIp[1], c.octet);
        EXPECT_EQ(m_wnd.Text(IDC_IP2), c.shown);
    }
}

TEST_F(AddressEntryTest, ClearedFieldCountsAsZeroAndConnectStays) {
    for (int id : {IDC_IP1, IDC_IP2, IDC_IP3, IDC_IP4}) TypeInto(id, "10");
    ASSERT_TRUE(m_wnd.Enabled(IDC_CONNECT));
    ASSERT_TRUE(m_wnd.Type(IDC_IP3, ""));
    EXPECT_EQ(m_wnd.Text(IDC_IP3), "");
    EXPECT_EQ(m_dlg.Network().m_strIp[2], "0");
    EXPECT_EQ(Address(), "10.10.0.10");
    EXPECT_TRUE(m_wnd.Enabled(IDC_CONNECT));
}

TEST_F(AddressEntryTest, UntouchedFieldsStayEmptyAndKeepConnectOff) {
    TypeInto(IDC_IP1, "300");  // the limit makes every field show its octet again
    TypeInto(IDC_IP4, "7");
    EXPECT_EQ(m_dlg.Network().m_strIp[1], "");
    EXPECT_EQ(m_wnd.Text(IDC_IP2), "");
    EXPECT_EQ(m_wnd.Text(IDC_IP1), "255");
    EXPECT_FALSE(m_wnd.Enabled(IDC_CONNECT));
}

// A dot steps on to the next field and is not kept; a dotted address put into
// one field (a paste) fills it and the fields after it. Each part follows the
// rules of a typed octet.
TEST_F(AddressEntryTest, DotsSpreadTheAddressOverTheFields) {
    struct Case {
        const char* what;
        int field;                  // 0 to 3
        std::string text;           // the field's text after the keystroke or paste
        std::string shown[4];       // the four fields afterwards
        std::string octets[4];
        int focus;                  // the field with the keyboard afterwards
    };
    const Case cases[] = {
        {"dot after the first part", 0, "127.", {"127", "", "", ""}, {"127", "", "", ""}, IDC_IP2},
        {"whole address", 0, "127.0.93.5", {"127", "0", "93", "5"}, {"127", "0", "93", "5"}, IDC_IP4},
        {"from the second field", 1, "0.93.5", {"", "0", "93", "5"}, {"", "0", "93", "5"}, IDC_IP4},
        {"more parts than fields", 2, "1.2.3.4", {"", "", "1", "2"}, {"", "", "1", "2"}, IDC_IP4},
        {"dot in the last field", 3, "5.", {"", "", "", "5"}, {"", "", "", "5"}, IDC_IP4},
        {"leading zeros stay", 0, "010.007.", {"010", "007", "", ""}, {"10", "7", "", ""}, IDC_IP3},
        {"dot alone", 1, ".", {"", "", "", ""}, {"", "0", "", ""}, IDC_IP3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindow wnd;
        CTR02UpdateDlg dlg{wnd};
        wnd.Attach(dlg);
        for (int id : {IDC_IP1, IDC_IP2, IDC_IP3, IDC_IP4}) {
            wnd.ShowControl(id, true);
            wnd.EnableControl(id, true);
        }
        wnd.EnableControl(IDC_CONNECT, false);
        ASSERT_TRUE(wnd.Type(IDC_IP1 + c.field, c.text));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(wnd.Text(IDC_IP1 + i), c.shown[i]) << "field " << i + 1;
            EXPECT_EQ(dlg.Network().m_strIp[static_cast<std::size_t>(i)], c.octets[i]) << "octet " << i + 1;
        }
        EXPECT_EQ(wnd.focus, c.focus);
        bool complete = true;
        for (const std::string& o : c.octets) complete = complete && !o.empty();
        EXPECT_EQ(wnd.Enabled(IDC_CONNECT), complete);
    }
}

// The technician types the address as it is written, dots and all, into the
// first field: Connect becomes possible and the address is the typed one.
TEST_F(AddressEntryTest, TypedDottedAddressEnablesConnect) {
    const std::string typed = "127.0.93.5";
    int field = IDC_IP1;
    std::string text;
    for (char ch : typed) {
        text = m_wnd.Text(field) + ch;
        ASSERT_TRUE(m_wnd.Type(field, text));
        field = m_wnd.focus;
    }
    EXPECT_EQ(Address(), typed);
    EXPECT_TRUE(m_wnd.Enabled(IDC_CONNECT));
}

// A part above 255 in a pasted address is limited as a typed one is.
TEST_F(AddressEntryTest, PastedPartAboveTheLimitShowsTheLimit) {
    ASSERT_TRUE(m_wnd.Type(IDC_IP1, "10.300.0.1"));
    EXPECT_EQ(Address(), "10.255.0.1");
    EXPECT_EQ(m_wnd.Text(IDC_IP2), "255");
    EXPECT_TRUE(m_wnd.Enabled(IDC_CONNECT));
}

}  // namespace
