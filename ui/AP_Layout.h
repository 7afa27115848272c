#pragma once

#include "ui/BeatTimer.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/PointerPresence.h"

#include <functional>
#include <memory>

class InternalPlugin;
class MetronomeWidget;
class ModRow;
class NotificationScreen;
class PresetQuickLaunch;
class PresetsComboBox;
class QL_Button;

// Everything inside a processor's editor frame: the top bar (power and
// "Live" switches, presets with previous/next, browse, save, refresh and
// favourites, the "Automation Tools" toggle, the main menu), the processor's
// panel under it, the favourites strip and the modulation row. It draws the
// frame's background, the band and outline that show power and live states,
// an ambient glow and a faint grain. Controls inside a panel find it with
// findParentComponentOfClass and take the processor from it.
class AP_Layout : public ColorShiftingComponent,
                  public juce::Button::Listener,
                  public BeatTimer,
                  private PointerPresence::Client
{
public:
    // Takes ownership of the panel (which may be null).
    AP_Layout (juce::Component* panel, InternalPlugin* processor);
    ~AP_Layout() override;

    InternalPlugin* getProcessor() const { return processor; }
    juce::Component* getPanel() const { return panel.get(); }

    // Main menu ids.
    enum MenuIds
    {
        accountItem = 1, audioSettingsItem = 2, coloursItem = 3, mixModsItem = 4,
        showDebugItem = 6, refreshCurrentItem = 7, refreshAllItem = 8, downloadAllItem = 9,
        exportCurrentItem = 10, exportAllItem = 11, noGraphPaintingItem = 12, noAudioProcessingItem = 13
    };

    juce::PopupMenu buildMainMenu();
    void handleMenuResult (int result);
    void showAudioSettings();

    void setPresetControlsVisible (bool shouldBeVisible);
    void setAutomationButtonVisible (bool shouldBeVisible);
    void setAutomationToolsShown (bool shouldBeShown);

    // Written by the editor: the panel fills the window.
    void setMiniview (bool shouldFill) { miniview = shouldFill; }
    bool isMiniview() const { return miniview; }
    float getNaturalWidth() const { return naturalWidth; }
    // True while the pointer is active over the program (for tests).
    bool hasTooltipWindow() const { return tooltipWindow != nullptr; }
    float getNaturalHeight() const { return naturalHeight; }
    void markGlowStale() { glowStale = true; }
    const juce::Image& getGlowImage() const { return glowImage; }

    // Pages of later layers that the frame opens (account, preset browser,
    // save panel): their layer registers the makers at start. Each returns a
    // new page for the processor, or null.
    using PageMaker = std::function<juce::Component* (InternalPlugin*)>;
    static PageMaker accountPageMaker, savePanelMaker, presetBrowserMaker;
    // A page in a SettingsWindow with this title, scaled, centred on a
    // Screen of its own, which owns it and closes when the window's close
    // button is clicked, the page hides itself or a press lands outside it.
    // Nothing for a null page.
    static void showFramed (juce::Component* page, const juce::String& title, float scale);
    // The title of a processor's preset browser: its name and " Presets".
    static juce::String presetsTitle (const InternalPlugin& processor);

    // The pieces, for the editor's owner and for tests.
    QL_Button* getPowerButton() const { return powerButton.get(); }
    QL_Button* getLiveButton() const { return liveButton.get(); }
    PresetsComboBox* getPresetsBox() const { return presetsBox.get(); }
    ModRow* getModRow() const { return modRow.get(); }
    PresetQuickLaunch* getQuickLaunch() const { return quickLaunch.get(); }
    NotificationScreen* getNotificationScreen() const { return notificationScreen.get(); }
    MetronomeWidget& getMetronome() { return *metronome; }
    juce::DrawableButton& getAutomationToggle() { return automationToggle; }
    juce::DrawableButton& getFavouritesToggle() { return favouritesToggle; }
    juce::TextButton& getNextButton() { return nextButton; }
    juce::TextButton& getPreviousButton() { return previousButton; }
    juce::DrawableButton& getMenuButton() { return menuButton; }
    juce::DrawableButton& getSaveButton() { return saveButton; }
    juce::DrawableButton& getBrowseButton() { return browseButton; }
    juce::DrawableButton& getRefreshButton() { return refreshButton; }
    juce::TextButton& getDebugButton() { return debugButton; }
    int getFrameState() const { return frameState; }

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;
    void buttonClicked (juce::Button* button) override;
    void timerCallback() override;

private:
    void drawGlow();

    std::unique_ptr<juce::Component> panel;
    std::unique_ptr<NotificationScreen> notificationScreen;
    std::unique_ptr<MetronomeWidget> metronome;
    std::unique_ptr<QL_Button> powerButton, liveButton;
    std::unique_ptr<ModRow> modRow;
    juce::DrawableButton automationToggle { "Automation Tools", juce::DrawableButton::ImageFitted };
    std::unique_ptr<PresetQuickLaunch> quickLaunch;
    juce::DrawableButton favouritesToggle { "favorites", juce::DrawableButton::ImageFitted };
    InternalPlugin* processor;
    bool presetControlsShown = true;
    int frameState = 0;
    std::unique_ptr<PresetsComboBox> presetsBox;
    juce::TextButton nextButton { ">" }, previousButton { "<" };
    juce::DrawableButton menuButton { "menu", juce::DrawableButton::ImageFitted };
    juce::DrawableButton saveButton { "save program", juce::DrawableButton::ImageFitted };
    juce::DrawableButton browseButton { "browse presets", juce::DrawableButton::ImageFitted };
    juce::DrawableButton refreshButton { "Refresh", juce::DrawableButton::ImageFitted };
    juce::Image glowImage;
    bool glowStale = true;
    // The glow scaled up and the grain laid over it, at the layout's size: a
    // repaint then copies pixels instead of resampling and tiling each time.
    juce::Image backdrop;
    float backdropScale = 0.0f;
    void drawBackdrop();
    juce::Point<int> lastScreenPosition;
    float pixelScale = 1.0f;
    juce::TextButton debugButton { "DEBUG" };
    float naturalWidth = 300.0f, naturalHeight = 200.0f;
    // Only while the pointer is active over the program or a tip is on show:
    // JUCE's tooltip window asks the X server where the pointer is eight
    // times a second.
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    void pointerPresenceChanged (bool active) override;
    void makeTooltipWindow();
    void dropIdleTooltipWindow();
    bool miniview = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Layout)
};
