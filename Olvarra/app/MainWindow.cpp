#include "Olvarra/app/MainWindow.h"

#include "Olvarra/windows/AlertWindowUnit.h"
#include "Olvarra/dialogs/ExternalLinkingUnit.h"
#include "Olvarra/feed/MainConnectionUnit.h"
#include "Olvarra/spikes/PriceSpikeNotice.h"
#include "Olvarra/spikes/PriceSpikeSignal.h"
#include "Olvarra/spikes/PriceSpikeSound.h"
#include "Olvarra/dialogs/QuickstrikeExclude.h"
#include "Olvarra/app/WindowPlacement.h"
#include "Platform/PlainText.h"
#include "Platform/SettingsStore.h"
#include "Platform/WindowForward.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <clocale>
#include <optional>
#include <type_traits>
#include <variant>

const QString TMainForm::DesignCaption = QStringLiteral("Reraduv Ezerid");
const QString TMainForm::VersionSuffix = QStringLiteral(" 1.1.31");

namespace {

const QString MainSection = QStringLiteral("Main");
constexpr int DesignLeft = 226;
constexpr int DesignTop = 197;
// The designed client area of the window and of a page of its page control; the anchored
// controls of the "Windows" page keep their distances to the page's right and bottom edges.
constexpr int DesignClientWidth = 314;
constexpr int DesignClientHeight = 271;
constexpr int DesignPageWidth = 306;
constexpr int DesignPageHeight = 243;
// The notification check box takes a row of its own below the sound controls; the window is
// that much taller when they are shown, so every designed control keeps its place.
constexpr int SpikeNotificationRow = 25;
// The proxy password's row below the Login buttons.
constexpr int ProxyPasswordRow = 28;

// The main window's own settings, as the "Main" section holds them.
struct TMainSettings {
    QString User;
    QString FontName;
    qint32 FontSize = 0;
    qint32 Left = DesignLeft; // of the window's frame, in its normal state
    qint32 Top = DesignTop;
    QString SoundFileName;
    bool EnableSound = false;
    // Written only where the user could change it: without the price-spike controls the
    // stored choice is kept as it was.
    std::optional<bool> EnableSpikeNotification;
};

// What one walk over the settings does: read those that one step of the start-up needs, or
// write them all.
enum TMainSettingsPass { mpReadUserAndFont, mpReadSound, mpReadPlace, mpWrite };

// Each "Main" setting once: its key, where it is kept, and which step of the start-up reads
// it. The end writes them in this order.
struct TMainSetting {
    const char* Key;
    std::variant<QString TMainSettings::*, qint32 TMainSettings::*, bool TMainSettings::*,
                 std::optional<bool> TMainSettings::*>
        Field;
    TMainSettingsPass ReadIn;
};
const TMainSetting MainSettings[] = {
    {"User", &TMainSettings::User, mpReadUserAndFont},
    {"FontName", &TMainSettings::FontName, mpReadUserAndFont},
    {"FontSize", &TMainSettings::FontSize, mpReadUserAndFont},
    {"Left", &TMainSettings::Left, mpReadPlace},
    {"Top", &TMainSettings::Top, mpReadPlace},
    {"SoundFileName", &TMainSettings::SoundFileName, mpReadSound},
    {"EnableSound", &TMainSettings::EnableSound, mpReadSound},
    {"EnableSpikeNotification", &TMainSettings::EnableSpikeNotification, mpReadSound},
};

// Reading takes the settings of the pass into values, whose members hold what a missing
// setting reads as; writing stores every setting of values that has one.
void TransferMainSettings(TSettingsStore& store, TMainSettings& values, TMainSettingsPass pass)
{
    const bool write = pass == mpWrite;
    for (const TMainSetting& setting : MainSettings) {
        if (!write && setting.ReadIn != pass)
            continue;
        const QString key = QString::fromLatin1(setting.Key);
        std::visit(
            [&](auto field) {
                auto& value = values.*field;
                using TValue = std::remove_reference_t<decltype(value)>;
                if constexpr (std::is_same_v<TValue, QString>) {
                    if (write)
                        store.WriteString(MainSection, key, value);
                    else
                        value = store.ReadString(MainSection, key, value);
                } else if constexpr (std::is_same_v<TValue, qint32>) {
                    if (write)
                        store.WriteInteger(MainSection, key, value);
                    else
                        value = store.ReadInteger(MainSection, key, value);
                } else if constexpr (std::is_same_v<TValue, bool>) {
                    if (write)
                        store.WriteBool(MainSection, key, value);
                    else
                        value = store.ReadBool(MainSection, key, value);
                } else {
                    if (!write)
                        value = store.ReadBool(MainSection, key, value.value_or(false));
                    else if (value)
                        store.WriteBool(MainSection, key, *value);
                }
            },
            setting.Field);
    }
}

// The password field shows "~" for every character typed.
class TTildePasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '~';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Every label of the window is plain: the status is the server's text when it refuses a login.
QLabel* MakeLabel(QWidget* parent, const QString& caption, int left, int top)
{
    QLabel* label = NewPlainLabel(caption, parent);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, const QRect& rect)
{
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(rect);
    return button;
}

QString WindowSection(const TAlertForm* window)
{
    return QStringLiteral("Window:") + QString::fromLatin1(window->GetSubscription() + window->GetSuffix());
}

} // namespace

TMainForm::TMainForm(const TMainFormSetup& setup, QWidget* parent)
    : QWidget(parent)
{
    CreateControls();
    FormCreate(setup);
}

TMainForm::~TMainForm()
{
    FormDestroy();
    SetPriceSpikeSoundHandler({});
    SetPriceSpikeNoticeHandler({});
    if (Connection)
        Connection->OnStatusChange = nullptr;
}

void TMainForm::CreateControls()
{
    setWindowTitle(DesignCaption);
    // The designed font; where it is missing, the narrow sans fonts come closest to its
    // metrics, so the designed control sizes still hold their captions.
    QFont designFont(QStringLiteral("MS Sans Serif"), 8);
    designFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                            QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial"),
                            QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans Condensed")});
    designFont.setStyleHint(QFont::SansSerif);
    setFont(designFont);
    move(DesignLeft, DesignTop);
    resize(DesignClientWidth, DesignClientHeight);

    PageControl1 = new QTabWidget(this);
    PageControl1->setGeometry(rect());
    ConnectionPage = new QWidget;
    WindowsPage = new QWidget;
    PageControl1->addTab(ConnectionPage, QStringLiteral("Connection"));
    PageControl1->addTab(WindowsPage, QStringLiteral("Windows"));
    PageControl1->setCurrentIndex(0);

    Label3 = MakeLabel(ConnectionPage, QStringLiteral("Status:"), 8, 8);
    // The status stands at its designed place unless the caption before it is wider there.
    StatusLabel = MakeLabel(ConnectionPage, QString(), std::max(48, Label3->geometry().right() + 5), 8);
    FeedHealthLabel = MakeLabel(ConnectionPage, QString(), 8, 26);
    FeedHealthLabel->setObjectName(QStringLiteral("FeedHealthLabel"));
    FeedHealthLabel->setToolTip(QStringLiteral("Round trip of the last ping, alerts per second over the last 10 s, "
                                               "how long this connection has been up, reconnects today"));
    Label1 = MakeLabel(ConnectionPage, QStringLiteral("Username:"), 8, 48);
    UsernameEdit = new QLineEdit(ConnectionPage);
    UsernameEdit->setGeometry(8, 64, 121, 21);
    Label2 = MakeLabel(ConnectionPage, QStringLiteral("Password:"), 144, 48);
    PasswordEdit = new QLineEdit(ConnectionPage);
    PasswordEdit->setGeometry(144, 64, 121, 21);
    auto* tildeStyle = new TTildePasswordStyle;
    tildeStyle->setParent(PasswordEdit);
    PasswordEdit->setStyle(tildeStyle);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    LoginButton = MakeButton(ConnectionPage, QStringLiteral("Login"), QRect(24, 96, 75, 25));
    LoginButton->setDefault(true);
    ResetConnectionButton = MakeButton(ConnectionPage, QStringLiteral("Reset Connection"), QRect(120, 96, 121, 25));
    // Below the buttons, where nothing else stands: the health line has no room left for it.
    SpikeSoundsDroppedLabel = MakeLabel(ConnectionPage, QString(), 8, 132);
    SpikeSoundsDroppedLabel->setObjectName(QStringLiteral("SpikeSoundsDroppedLabel"));
    SpikeSoundsDroppedLabel->hide();
    ProxyPasswordLabel = MakeLabel(ConnectionPage, QStringLiteral("Proxy password:"), 8, 135);
    ProxyPasswordLabel->setObjectName(QStringLiteral("ProxyPasswordLabel"));
    ProxyPasswordEdit = new QLineEdit(ConnectionPage);
    ProxyPasswordEdit->setObjectName(QStringLiteral("ProxyPasswordEdit"));
    ProxyPasswordEdit->setGeometry(144, 132, 121, 21);
    auto* proxyTildeStyle = new TTildePasswordStyle;
    proxyTildeStyle->setParent(ProxyPasswordEdit);
    ProxyPasswordEdit->setStyle(proxyTildeStyle);
    ProxyPasswordEdit->setEchoMode(QLineEdit::Password);
    ProxyPasswordLabel->setBuddy(ProxyPasswordEdit);
    ProxyPasswordLabel->hide();
    ProxyPasswordEdit->hide();
    Label1->setBuddy(UsernameEdit);
    Label2->setBuddy(PasswordEdit);

    Label4 = MakeLabel(WindowsPage, QStringLiteral("Double click on a window's name to make it visible."), 8, 8);
    AlertWindowsListBox = new QListWidget(WindowsPage);
    AlertWindowsListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    ConfigureExternalLinkingButton = new QPushButton(QStringLiteral("Configure External Linking"), WindowsPage);
    SetFontButton = new QPushButton(QStringLiteral("Font"), WindowsPage);
    QuickStrikeExcludeButton = new QPushButton(QStringLiteral("Quickstrike Exclude"), WindowsPage);
    PriceSpikeSoundCheckBox = new QCheckBox(QStringLiteral("Enable Price Spike Audible Signal"), WindowsPage);
    SetupSoundButton = new QPushButton(QStringLiteral("Select Sound"), WindowsPage);
    SetupSoundButton->setEnabled(false);
    PriceSpikeNotificationCheckBox = new QCheckBox(QStringLiteral("Also Show Price Spikes as Desktop Notifications"), WindowsPage);
    PriceSpikeNotificationCheckBox->setObjectName(QStringLiteral("PriceSpikeNotificationCheckBox"));
    PriceSpikeNotificationCheckBox->hide();
    WindowsPage->installEventFilter(this);
    LayOutWindowsPage();

    connect(LoginButton, &QPushButton::clicked, this, &TMainForm::LoginButtonClick);
    // The Login button is the default button: Enter in either field presses it.
    connect(UsernameEdit, &QLineEdit::returnPressed, LoginButton, &QPushButton::click);
    connect(PasswordEdit, &QLineEdit::returnPressed, LoginButton, &QPushButton::click);
    connect(ProxyPasswordEdit, &QLineEdit::returnPressed, LoginButton, &QPushButton::click);
    connect(ResetConnectionButton, &QPushButton::clicked, this, &TMainForm::ResetConnectionButtonClick);
    connect(AlertWindowsListBox, &QListWidget::itemDoubleClicked, this, &TMainForm::AlertWindowsListBoxDblClick);
    connect(ConfigureExternalLinkingButton, &QPushButton::clicked, this,
            &TMainForm::ConfigureExternalLinkingButtonClick);
    connect(SetFontButton, &QPushButton::clicked, this, &TMainForm::SetFontButtonClick);
    connect(QuickStrikeExcludeButton, &QPushButton::clicked, this, &TMainForm::QuickStrikeButtonClick);
    connect(PriceSpikeSoundCheckBox, &QCheckBox::toggled, this, &TMainForm::PriceSpikeSoundCheckBoxClick);
    connect(SetupSoundButton, &QPushButton::clicked, this, &TMainForm::SetupSoundButtonClick);
}

void TMainForm::LayOutWindowsPage()
{
    const int dx = WindowsPage->width() - DesignPageWidth;
    const int dy = WindowsPage->height() - DesignPageHeight - NotificationRowHeight;
    AlertWindowsListBox->setGeometry(8, 24, std::max(0, 296 + dx), std::max(0, 138 + dy));
    ConfigureExternalLinkingButton->setGeometry(8, 175 + dy, 137, 25);
    SetFontButton->setGeometry(152, 175 + dy, 33, 25);
    QuickStrikeExcludeButton->setGeometry(192, 175 + dy, 105, 25);
    PriceSpikeSoundCheckBox->setGeometry(8, 206 + dy, 185, 25);
    SetupSoundButton->setGeometry(208, 206 + dy, 89, 25);
    PriceSpikeNotificationCheckBox->setGeometry(8, 231 + dy, 289, 22);
}

void TMainForm::LayOutConnectionPage()
{
    const TConnectionTransport& transport = Connection->GetTransport();
    // With a transport of its own the health line names it on a second line; what stands
    // below moves down by that line. The plain connection keeps the designed places.
    const int dy = transport.IsDirect() ? 0 : FeedHealthLabel->fontMetrics().lineSpacing();
    const bool asks = transport.AsksProxyPassword();
    Label1->move(8, 48 + dy);
    UsernameEdit->move(8, 64 + dy);
    Label2->move(144, 48 + dy);
    PasswordEdit->move(144, 64 + dy);
    LoginButton->move(24, 96 + dy);
    ResetConnectionButton->move(120, 96 + dy);
    ProxyPasswordLabel->move(8, 135 + dy);
    ProxyPasswordEdit->move(144, 132 + dy);
    ProxyPasswordLabel->setVisible(asks);
    ProxyPasswordEdit->setVisible(asks);
    SpikeSoundsDroppedLabel->move(8, 132 + dy + (asks ? ProxyPasswordRow : 0));
    if (asks)
        setTabOrder(PasswordEdit, ProxyPasswordEdit);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == WindowsPage && event->type() == QEvent::Resize)
        LayOutWindowsPage();
    return QWidget::eventFilter(watched, event);
}

void TMainForm::FormCreate(const TMainFormSetup& setup)
{
    // 1. "." is the decimal separator of every number the process formats or parses,
    // whatever the user's locale; the grids still take the user's thousands separator.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, "C");

    // 2.
    Config = TConfigFile::Load(setup.ConfigPath);

    // 3.
    Connection = setup.Connection ? setup.Connection : &MainConnection();
    Connection->OnStatusChange = [this] { ShowStatus(); };
    ShowStatus();
    connect(Connection, &TMainConnection::Ticked, this, &TMainForm::ShowFeedHealth);
    ShowFeedHealth();
    LayOutConnectionPage();

    // 4.
    Settings = setup.SettingsPath.isEmpty() ? std::make_unique<TSettingsStore>()
                                            : std::make_unique<TSettingsStore>(setup.SettingsPath);

    // 5.
    TMainSettings stored; // what a missing setting reads as, then what was stored
    stored.FontName = font().family();
    stored.FontSize = font().pointSize();
    TransferMainSettings(*Settings, stored, mpReadUserAndFont);
    UsernameEdit->setText(stored.User);
    FontDialog1Font = font();
    FontDialog1Font.setFamily(stored.FontName);
    if (stored.FontSize > 0)
        FontDialog1Font.setPointSize(stored.FontSize);
    PriceSpikeSignal = new TPriceSpikeSignal(this);
    PriceSpikeSignal->SetCheckBox(PriceSpikeSoundCheckBox);
    // Drops come in bursts, from inside a grid's painting: the line follows once, after it.
    FeedHealthSoon = new QTimer(this);
    FeedHealthSoon->setSingleShot(true);
    FeedHealthSoon->setInterval(0);
    connect(FeedHealthSoon, &QTimer::timeout, this, &TMainForm::ShowFeedHealth);
    connect(PriceSpikeSignal, &TPriceSpikeSignal::DroppedTodayChanged, this, [this] {
        if (!FeedHealthSoon->isActive())
            FeedHealthSoon->start();
    });
    TransferMainSettings(*Settings, stored, mpReadSound);
    SetSoundFileName(stored.SoundFileName);
    PriceSpikeSoundCheckBox->setChecked(stored.EnableSound);
    PriceSpikeSoundCheckBoxClick();
    PriceSpikeNotice = std::make_unique<TPriceSpikeNotice>();
    PriceSpikeNotice->SetCheckBox(PriceSpikeNotificationCheckBox);
    PriceSpikeNotificationCheckBox->setChecked(stored.EnableSpikeNotification.value_or(false));

    // 6.
    SetTitle();

    // 7.
    CreateAlertWindows();
    const bool sound = Config.ReadFlag("General", "sound");
    SetupSoundButton->setVisible(sound);
    PriceSpikeSoundCheckBox->setVisible(sound);
    SetPriceSpikeSoundHandler([this] { PlayPriceSpikeSound(); });
    // The notification belongs to the price-spike signal: shown with its controls.
    PriceSpikeNotificationCheckBox->setVisible(sound);
    if (sound) {
        NotificationRowHeight = SpikeNotificationRow;
        resize(width(), height() + NotificationRowHeight);
        LayOutWindowsPage();
    }
    PriceSpikeNotice->SetAppName(PlainWindowTitle(this));
    SetPriceSpikeNoticeHandler(
        [this](const QByteArray& symbol, double priceSpike) { PriceSpikeNotice->Notify(symbol, priceSpike); });

    // 8.
    TransferMainSettings(*Settings, stored, mpReadPlace);
    move(stored.Left, stored.Top);
    MoveOntoMonitor(this);
    KeepFittingOnceFramed(this); // and once more when the frame is known

    // 9.
    RestoreAlertWindowPlacements();
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The page control fills the window; the pages' own controls follow their anchors.
    if (PageControl1)
        PageControl1->setGeometry(rect());
}

void TMainForm::SetTitle()
{
    const QString title = QString::fromLatin1(Config.ReadString("General", "title", DesignCaption.toLatin1()))
                          + VersionSuffix;
    // Only the main window carries the title. Qt's application display name would be appended
    // to every other window's caption on X11 ("Fake Data — <title>"), which the windows'
    // designed captions do not have; where each window has its own task-bar entry, the main
    // window's entry shows the title.
    SetPlainWindowTitle(this, title);
}

void TMainForm::CreateAlertWindows()
{
    const int count = std::max(0, Config.ReadInteger("General", "window count", 0));
    AlertWindows.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto* window = new TAlertForm(*Connection, nullptr);
        window->setFont(FontDialog1Font);
        window->LoadSettings(Config, "Alert Window " + QByteArray::number(i));
        AlertWindows.push_back(window);
        // Its placement is fitted at step 9, and again when its frame is known (it may be
        // shown there already).
        KeepFittingOnceFramed(window);
        AlertWindowsListBox->addItem(PlainWindowTitle(window));
        Connection->AddCategory(window->GetSubscription());
    }
    QuickStrikeExcludeButton->setVisible(Config.ReadFlag("General", "exclude list"));
}

void TMainForm::RestoreAlertWindowPlacements()
{
    // A first start, with no placement saved for any alert window (no installer wrote a
    // layout), would show only the main window and leave the user to find each alert window
    // in the list: they are laid out side by side on the main window's monitor and shown
    // instead. From the first exit on, the saved placements rule.
    const bool firstStart = std::none_of(AlertWindows.begin(), AlertWindows.end(), [this](const TAlertForm* window) {
        return HasWindowPlacement(*Settings, WindowSection(window));
    });
    if (firstStart) {
        TileAlertWindows();
        return;
    }
    for (TAlertForm* window : AlertWindows)
        RestoreWindowPlacement(*Settings, WindowSection(window), window);
}

void TMainForm::TileAlertWindows()
{
    if (AlertWindows.empty())
        return;
    // Room for a frame that is not known before the window is shown (a caption and thin
    // borders); the fit once the frame is known corrects what this guess gets wrong.
    const QMargins frame(4, 30, 4, 4);
    QScreen* monitor = screen();
    if (QScreen* holding = QGuiApplication::screenAt(frameGeometry().center()))
        monitor = holding;
    const QSize designed = AlertWindows.front()->size().grownBy(frame);
    const QList<QRect> tiles = TiledFrames(int(AlertWindows.size()), monitor->availableGeometry(), designed);
    for (size_t i = 0; i < AlertWindows.size(); ++i) {
        TAlertForm* window = AlertWindows[i];
        const QRect tile = tiles[qsizetype(i)];
        window->resize(tile.size().shrunkBy(frame));
        window->move(tile.topLeft()); // a top-level window's position is its frame's
        window->show();
    }
}

void TMainForm::SaveAlertWindowPlacements()
{
    for (TAlertForm* window : AlertWindows)
        SaveWindowPlacement(*Settings, WindowSection(window), window);
}

void TMainForm::FormDestroy()
{
    // Once only: the destructor calls this too.
    if (SettingsWritten || !Settings)
        return;
    SettingsWritten = true;
    SaveAlertWindowPlacements();
    TMainSettings shown;
    shown.User = UsernameEdit->text();
    shown.FontName = FontDialog1Font.family();
    shown.FontSize = FontDialog1Font.pointSize();
    const QPoint framePos = NormalFramePos(this);
    shown.Left = framePos.x();
    shown.Top = framePos.y();
    shown.SoundFileName = SoundFileName;
    shown.EnableSound = PriceSpikeSoundCheckBox->isChecked();
    if (!PriceSpikeNotificationCheckBox->isHidden())
        shown.EnableSpikeNotification = PriceSpikeNotificationCheckBox->isChecked();
    TransferMainSettings(*Settings, shown, mpWrite);
    Settings->Sync();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    Q_EMIT Closed();
}

void TMainForm::ShowStatus()
{
    StatusLabel->setText(Connection->GetStatus());
    StatusLabel->adjustSize();
}

void TMainForm::ShowFeedHealth()
{
    FeedHealthLabel->setText(FeedHealthText(Connection->GetFeedHealth()));
    FeedHealthLabel->adjustSize();
    const QString dropped = SpikeSoundsDroppedText(PriceSpikeSignal ? PriceSpikeSignal->DroppedToday() : 0);
    SpikeSoundsDroppedLabel->setText(dropped);
    SpikeSoundsDroppedLabel->adjustSize();
    SpikeSoundsDroppedLabel->setVisible(!dropped.isEmpty());
}

void TMainForm::LoginButtonClick()
{
    const QByteArray prefix = Config.ReadString("General", "prefix");
    const bool digest = Config.ReadString("General", "preprocess password") == "1";
    // First, so that a new proxy password and new login details make one new connection.
    if (!ProxyPasswordEdit->isHidden())
        Connection->SetProxyPassword(ProxyPasswordEdit->text().toLatin1());
    // The server's texts are single-byte.
    Connection->SetUserName(prefix + UsernameEdit->text().toLatin1());
    const QByteArray password = PasswordEdit->text().toLatin1();
    if (digest)
        Connection->SetPassword(QCryptographicHash::hash(password, QCryptographicHash::Md5).toHex());
    else
        Connection->SetPassword(password);
}

void TMainForm::ResetConnectionButtonClick()
{
    Connection->Reset();
}

void TMainForm::AlertWindowsListBoxDblClick()
{
    const int index = AlertWindowsListBox->currentRow();
    if (index < 0 || size_t(index) >= AlertWindows.size() || !AlertWindowsListBox->currentItem()
        || !AlertWindowsListBox->currentItem()->isSelected())
        return;
    BringWindowForward(AlertWindows[size_t(index)]);
}

void TMainForm::SetAlertFont(const QFont& font)
{
    FontDialog1Font = font;
    for (TAlertForm* window : AlertWindows)
        window->setFont(FontDialog1Font);
}

void TMainForm::SetFontButtonClick()
{
    QFontDialog dialog(FontDialog1Font, this);
    if (dialog.exec() == QDialog::Accepted)
        SetAlertFont(dialog.selectedFont());
}

void TMainForm::QuickStrikeButtonClick()
{
    if (!ExcludeForm)
        ExcludeForm = new TQuickstrikeExcludeForm(this);
    ::QuickStrikeButtonClick(*ExcludeForm);
}

void TMainForm::ConfigureExternalLinkingButtonClick()
{
    if (TExternalLinkingWindow* window = ExternalLinkingWindow())
        window->ShowLinkingWindow();
}

void TMainForm::PriceSpikeSoundCheckBoxClick()
{
    SetupSoundButton->setEnabled(PriceSpikeSoundCheckBox->isChecked());
}

void TMainForm::SetSoundFileName(const QString& fileName)
{
    SoundFileName = fileName;
    if (PriceSpikeSignal)
        PriceSpikeSignal->SetSoundFileName(fileName);
}

void TMainForm::SetupSoundButtonClick()
{
    QFileDialog dialog(this);
    dialog.setNameFilter(QStringLiteral("Wav files (*.wav)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!SoundFileName.isEmpty()) {
        dialog.setDirectory(QFileInfo(SoundFileName).absolutePath());
        dialog.selectFile(SoundFileName);
    } else {
        dialog.setDirectory(QDir::currentPath());
    }
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        SetSoundFileName(dialog.selectedFiles().constFirst());
    // A sample, chosen or not, so the user hears what a spike will sound like.
    PriceSpikeSignal->PlaySample();
}

void TMainForm::PlayPriceSpikeSound()
{
    PriceSpikeSignal->Play();
}
