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

}  // namespace
