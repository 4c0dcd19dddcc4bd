#pragma once

#include <QMetaType>
#include <QtGlobal>

// One page of a device's recording flash: logical unit, block and page.
// A plain value, passed by copy. Addresses compare through their packed form,
// which orders them exactly as the flash is walked.
class FlashAddress
{
public:
    // Exclusive upper bounds of the flash geometry.
    static constexpr quint8 kMaxLun = 2;
    static constexpr quint16 kMaxBlock = 4096;
    static constexpr quint8 kMaxPage = 64;

    FlashAddress();
    FlashAddress(quint8 lun, quint16 block, quint8 page);
    // Packed form: lun << 24 | block << 8 | page.
    explicit FlashAddress(quint32 packed);

    // Stores the three values when they lie inside the geometry; otherwise
    // the address becomes an invalid (0, 0, 0).
    void InitAddress(quint8 lun, quint16 block, quint8 page);

    bool isValid() const { return valid; }
    quint8 getLun() const { return lun; }
    quint16 getBlock() const { return block; }
    quint8 getPage() const { return page; }

    quint32 toQuint32() const;

    void incrementAddressByOnePage();
    void incrementAddressByPage(int n);
    void incrementAddressByOneBlock();

    // Pages between the two addresses, whichever of them is the larger.
    quint32 pagesTo(const FlashAddress& other) const;

private:
    // Unit 1 wraps to the start of unit 0.
    void advanceLun();

    quint8 lun = 0;
    quint16 block = 0;
    quint8 page = 0;
    bool valid = true;
};

Q_DECLARE_METATYPE(FlashAddress)
